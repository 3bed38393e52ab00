#pragma once
// The single-instance guard ("single-instance"): one running instance per user and identifier.
//
// At initialization the guard looks for a running instance at a Unix-domain socket named
// after the application identifier (identifier with "." and "-" as "_" + "_si.sock") in the
// user's runtime folder ($XDG_RUNTIME_DIR), or in "/tmp" when the session has none.
// - One is listening there: this process writes its working directory, two NUL bytes and its
//   arguments (from /proc/self/cmdline, the program's path first) joined by NUL, and ends at
//   once with exit status 0, before any window exists.
// - None (no file, or a stale one that refuses the connection): this process takes the lock
//   file beside the socket ("_si.lock" in place of "_si.sock"), looks once more, takes the path
//   over, listens, and reports every later process to the callback and then to the observers,
//   one report at a time, in a runtime task. Of any number of simultaneous starts exactly one
//   holds the lock and listens; the others look again until it answers and then hand over.
//   The lock is held for the run; the socket file and the lock file are removed at exit.
// - Anything else (the path is not a socket of this user, the lock file is not a regular file
//   of this user, a time-out, ...): this process starts normally without listening.
//
// Only the owning user can reach the socket: it is created readable and writable by its owner
// alone, a report is accepted only from a peer of the same user, and a report is read within
// a size bound and a time bound. Connections are read all at once, each within its own time
// bound and a bound on how many are read at a time, so that a slow or silent peer never
// delays another. A second process only ever writes to a socket that its own user owns and
// that a process of its own user listens on.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/service.hpp"

namespace shell {

// One later launch, as the running instance receives it.
struct SecondLaunch {
  std::vector<std::string> args;  // the program's own path first
  std::string cwd;                // empty when the process could not tell it
};

using SecondInstanceCallback = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
using SecondLaunchObserver = std::function<void(App& app, const SecondLaunch& launch)>;

class SingleInstanceService : public Service {
 public:
  static constexpr std::string_view kName = "single-instance";
  // Reports larger than this, or not complete within the time bound, are dropped.
  static constexpr std::size_t kMaxReportBytes = 1 << 20;
  static constexpr int kReportTimeoutMs = 2000;

  explicit SingleInstanceService(SecondInstanceCallback callback);
  ~SingleInstanceService() override;

  std::string_view name() const override { return kName; }
  Status initialize(App& app, const nlohmann::json& settings) override;
  void on_exit(App& app) override;

  // A hook for other services (the deep-link service): called for every later launch, after
  // the callback, in the same task. May be added at any time.
  void on_second_launch(SecondLaunchObserver observer);

  // Whether this process is the running instance and listens for later ones.
  bool listening() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The socket path for an application identifier, under $XDG_RUNTIME_DIR (else "/tmp").
std::string single_instance_socket_path(std::string_view identifier);
// The lock file beside it.
std::string single_instance_lock_path(std::string_view identifier);

}  // namespace shell
