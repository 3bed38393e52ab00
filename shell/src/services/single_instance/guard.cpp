#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/app_core.hpp"
#include "services/single_instance/instance_socket.hpp"
#include "services/single_instance/process_args.hpp"
#include "services/single_instance/report.hpp"
#include "shell/app.hpp"
#include "shell/services/single_instance.hpp"

namespace shell {

using single_instance::ListeningSocket;
using single_instance::Lookup;
using single_instance::UniqueFd;

std::string single_instance_socket_path(std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  // The user's private runtime folder keeps other users and other sessions' instances away;
  // the shared "/tmp" serves only where the session has none.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && *runtime != '\0' ? std::string(runtime) : std::string("/tmp");
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + name + "_si.sock";
}

struct SingleInstanceService::Shared {
  SecondInstanceCallback callback;

  std::mutex observers_mutex;
  std::vector<SecondLaunchObserver> observers;

  std::optional<ListeningSocket> socket;
  UniqueFd stop;  // an eventfd, readable once the guard stops

  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool loop_running = false;

  void deliver(App& app, const SecondLaunch& launch) {
    std::vector<SecondLaunchObserver> hooks;
    {
      std::lock_guard lock(observers_mutex);
      hooks = observers;
    }
    // Neither the program's callback nor a hook may end the listening task.
    try {
      if (callback) callback(app, launch.args, launch.cwd);
    } catch (...) {
    }
    for (auto& hook : hooks) {
      try {
        hook(app, launch);
      } catch (...) {
      }
    }
  }

  // Waits for the next later process and reads its report. nullopt: the guard stopped.
  // An empty inner value: a connection that gave no report (another user's, too large, too slow).
  std::optional<std::optional<SecondLaunch>> next_report() {
    const int listen_fd = socket->fd();
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (fds[1].revents != 0) return std::nullopt;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return std::nullopt;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd peer = single_instance::accept_same_user(listen_fd);
      if (!peer) return std::optional<SecondLaunch>();
      std::string bytes;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportTimeoutMs);
      switch (single_instance::read_bounded(peer.get(), stop.get(), bytes, kMaxReportBytes, deadline)) {
        case single_instance::ReadEnd::Complete:
          return single_instance::decode_report(bytes);
        case single_instance::ReadEnd::Stopped:
          return std::nullopt;
        default:
          return std::optional<SecondLaunch>();
      }
    }
  }

  void finish_loop() {
    {
      std::lock_guard lock(done_mutex);
      loop_running = false;
    }
    done_cv.notify_all();
  }

  void stop_listening() {
    if (!stop) return;
    const uint64_t one = 1;
    (void)!::write(stop.get(), &one, sizeof(one));
    // The listening task holds a handle on the application while it reports; wait (boundedly)
    // until it has let go, so that the shell ends on its own thread.
    std::unique_lock lock(done_mutex);
    done_cv.wait_for(lock, std::chrono::milliseconds(kReportTimeoutMs + 1000), [&] { return !loop_running; });
  }
};

SingleInstanceService::SingleInstanceService(SecondInstanceCallback callback) : shared_(std::make_shared<Shared>()) {
  shared_->callback = std::move(callback);
}

SingleInstanceService::~SingleInstanceService() { shared_->stop_listening(); }

void SingleInstanceService::on_second_launch(SecondLaunchObserver observer) {
  std::lock_guard lock(shared_->observers_mutex);
  shared_->observers.push_back(std::move(observer));
}

bool SingleInstanceService::listening() const { return shared_->socket.has_value(); }

Status SingleInstanceService::initialize(App& app, const nlohmann::json&) {
  const std::string path = single_instance_socket_path(app.context().config.identifier);
  auto connection = single_instance::connect_to_instance(path);
  switch (connection.lookup) {
    case Lookup::Connected: {
      const auto report = single_instance::encode_report(single_instance::current_directory(),
                                                         single_instance::own_arguments());
      (void)single_instance::write_all(connection.socket.get(), report);
      connection.socket.reset();
      std::fflush(nullptr);
      ::_exit(0);
    }
    case Lookup::Unavailable:
      return {};
    case Lookup::NoInstance:
      break;
  }

  auto socket = ListeningSocket::create(path);
  if (!socket) return {};  // no guard this run; the program still starts
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) {
    socket->remove_file();
    return {};
  }
  shared_->socket = std::move(socket).value();
  shared_->stop = std::move(stop);
  shared_->loop_running = true;

  // One task listens for the whole run and reports one later process at a time. It keeps
  // only a weak handle, so that it never holds the application open.
  std::weak_ptr<detail::AppCore> weak = app.core();
  auto shared = shared_;
  Runtime& runtime = app.runtime();
  runtime.spawn([shared, weak, &runtime] {
    for (;;) {
      auto next = runtime.block_in_place([&] { return shared->next_report(); });
      if (!next) break;
      if (!*next) continue;
      auto core = weak.lock();
      if (!core) break;
      App handle(core);
      shared->deliver(handle, **next);
    }
    shared->finish_loop();
  });
  return {};
}

void SingleInstanceService::on_exit(App&) {
  shared_->stop_listening();
  if (shared_->socket) shared_->socket->remove_file();
}

}  // namespace shell
