#pragma once
// Ends the running applications through the same path as a Quit when the process is asked to
// stop: SIGTERM (log-out, a service manager), SIGINT (Ctrl+C in a terminal) and SIGHUP (the
// terminal went away). The loop ends and every service's `on_exit` runs, as after a Quit.
//
// The signal handler only writes the signal's number to a pipe; a watcher thread reads it and
// asks each attached application to exit with status 0. A second signal of the same kind,
// while the first is still being handled, ends the process the default way, so that a wedged
// loop can still be stopped.

#include <cstdint>
#include <memory>

namespace shell::detail {

class AppCore;

class ExitSignals {
 public:
  // While at least one application is attached, the three signals are caught.
  static uint64_t attach(std::weak_ptr<AppCore> core);
  static void detach(uint64_t id);
};

}  // namespace shell::detail
