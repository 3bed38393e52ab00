#include "core/exit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app_core.hpp"

namespace shell::detail {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the watcher; both ends stay open for the process's life.
int g_pipe_write = -1;

extern "C" void on_exit_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  (void)!::write(g_pipe_write, &byte, 1);
  errno = saved;
}

struct Registry {
  std::mutex mutex;
  std::map<uint64_t, std::weak_ptr<AppCore>> cores;
  uint64_t next_id = 0;
  int pipe_read = -1;
  bool watcher_started = false;
  struct sigaction previous[std::size(kSignals)] = {};
  bool installed[std::size(kSignals)] = {};

  static Registry& instance() {
    static auto* registry = new Registry;  // never destroyed: the watcher may outlive main
    return *registry;
  }

  bool make_pipe() {
    if (pipe_read >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // A full pipe drops a signal rather than blocking the handler; one byte is enough anyway.
    (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    pipe_read = fds[0];
    g_pipe_write = fds[1];
    return true;
  }

  void install() {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      installed[i] = false;
      // A signal ignored from the start stays ignored (a program started with nohup, say).
      if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = on_exit_signal;
      sigemptyset(&action.sa_mask);
      // One-shot: a repeated signal while the first is handled ends the process by default.
      action.sa_flags = SA_RESTART | SA_RESETHAND;
      installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
  }

  void restore() {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      if (installed[i]) (void)::sigaction(kSignals[i], &previous[i], nullptr);
    }
  }

  void watch() {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(pipe_read, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::vector<std::shared_ptr<AppCore>> targets;
      {
        std::lock_guard lock(mutex);
        for (auto& [id, weak] : cores) {
          if (auto core = weak.lock()) targets.push_back(std::move(core));
        }
      }
      for (auto& core : targets) core->exit(0);
    }
  }
};

}  // namespace

uint64_t ExitSignals::attach(std::weak_ptr<AppCore> core) {
  auto& r = Registry::instance();
  std::lock_guard lock(r.mutex);
  if (!r.make_pipe()) return 0;
  if (!r.watcher_started) {
    std::thread([&r] { r.watch(); }).detach();
    r.watcher_started = true;
  }
  if (r.cores.empty()) r.install();
  const uint64_t id = ++r.next_id;
  r.cores.emplace(id, std::move(core));
  return id;
}

void ExitSignals::detach(uint64_t id) {
  if (id == 0) return;
  auto& r = Registry::instance();
  std::lock_guard lock(r.mutex);
  if (r.cores.erase(id) != 0 && r.cores.empty()) r.restore();
}

}  // namespace shell::detail
