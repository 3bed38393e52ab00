#pragma once
// The Unix-domain socket through which later processes reach the running instance.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "services/single_instance/unique_fd.hpp"
#include "shell/result.hpp"

namespace shell::single_instance {

enum class Lookup {
  Connected,   // a process of this user listens there
  NoInstance,  // no socket file, or a stale one of this user that refuses connections
  Unavailable  // anything else: start without listening
};

struct Connection {
  Lookup lookup = Lookup::Unavailable;
  UniqueFd socket;  // Connected only
};

// Connects only to a socket file that this user owns (the path is not followed when it is a
// link) and only when the listening peer runs as this user.
Connection connect_to_instance(const std::string& path);

// Writes all of `bytes`, giving up after the socket's send time-out.
bool write_all(int fd, std::string_view bytes);

// A socket file that this process listens on, mode 0600, put in place of any stale file in one
// step. Remembers which file it made so that it removes only that one.
class ListeningSocket {
 public:
  static Result<ListeningSocket> create(const std::string& path);
  ListeningSocket(ListeningSocket&&) = default;
  ListeningSocket& operator=(ListeningSocket&&) = default;

  int fd() const { return socket_.get(); }
  // Removes the socket file if it is still the one this process made.
  void remove_file() const;

 private:
  ListeningSocket() = default;
  UniqueFd socket_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Whether the peer of a connected socket runs as this user.
bool peer_is_same_user(int fd);

}  // namespace shell::single_instance
