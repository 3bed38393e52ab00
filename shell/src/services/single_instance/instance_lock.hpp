#pragma once
// The lock file beside the socket that makes becoming the instance one start at a time: the
// start that holds it checks for a running instance and, finding none, listens; it keeps the
// lock for its whole run.

#include <sys/types.h>

#include <string>

#include "services/single_instance/unique_fd.hpp"

namespace shell::single_instance {

class InstanceLock {
 public:
  enum class Outcome {
    Held,    // this process holds the lock now
    Busy,    // another process holds it (or it was just replaced): look again shortly
    Refused  // the path is not a regular file of this user, or cannot be made
  };

  // Tries once, without waiting. The file is made, mode 0600, when missing; it is never written.
  static Outcome try_take(const std::string& path, InstanceLock& out);

  InstanceLock() = default;
  InstanceLock(InstanceLock&&) = default;
  InstanceLock& operator=(InstanceLock&&) = default;

  bool held() const { return static_cast<bool>(fd_); }
  // Removes the file while still holding it (when it is still the one locked), then lets go.
  void remove_and_release();

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace shell::single_instance
