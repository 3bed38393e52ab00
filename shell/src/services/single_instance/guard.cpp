#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app_core.hpp"
#include "services/single_instance/instance_lock.hpp"
#include "services/single_instance/instance_socket.hpp"
#include "services/single_instance/process_args.hpp"
#include "services/single_instance/report.hpp"
#include "services/single_instance/report_reader.hpp"
#include "shell/app.hpp"
#include "shell/services/single_instance.hpp"

namespace shell {

using single_instance::InstanceLock;
using single_instance::ListeningSocket;
using single_instance::Lookup;
using single_instance::UniqueFd;

namespace {

// How long a start waits for another start that is becoming the instance at the same moment.
constexpr auto kBecomingBound = std::chrono::seconds(5);
constexpr auto kBecomingPoll = std::chrono::milliseconds(5);

// Hands this launch over to the running instance and ends the process.
[[noreturn]] void hand_over(UniqueFd socket) {
  const auto report = single_instance::encode_report(single_instance::current_directory(),
                                                     single_instance::own_arguments());
  (void)single_instance::write_all(socket.get(), report);
  socket.reset();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

std::string single_instance_lock_path(std::string_view identifier) {
  std::string path = single_instance_socket_path(identifier);
  path.replace(path.size() - std::string_view(".sock").size(), std::string::npos, ".lock");
  return path;
}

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

  InstanceLock instance_lock;  // held for the whole run by the instance
  std::optional<ListeningSocket> socket;
  UniqueFd stop;  // an eventfd, readable once the guard stops
  std::optional<single_instance::ReportReader> reader;  // used by the listening task alone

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
  const std::string& identifier = app.context().config.identifier;
  const std::string path = single_instance_socket_path(identifier);
  auto connection = single_instance::connect_to_instance(path);
  if (connection.lookup == Lookup::Connected) hand_over(std::move(connection.socket));
  if (connection.lookup == Lookup::Unavailable) return {};

  // No instance: one start at a time becomes it. The one holding the lock looks once more and,
  // finding none, listens; every other looks again until the new instance answers.
  const std::string lock_path = single_instance_lock_path(identifier);
  const auto give_up_at = std::chrono::steady_clock::now() + kBecomingBound;
  for (;;) {
    const auto outcome = InstanceLock::try_take(lock_path, shared_->instance_lock);
    if (outcome == InstanceLock::Outcome::Refused) return {};  // no guard this run
    connection = single_instance::connect_to_instance(path);
    if (connection.lookup == Lookup::Connected) hand_over(std::move(connection.socket));
    if (connection.lookup == Lookup::Unavailable) {
      shared_->instance_lock.remove_and_release();
      return {};
    }
    if (outcome == InstanceLock::Outcome::Held) break;
    // Held by a start that has not listened yet, or by an instance whose socket file is gone.
    if (std::chrono::steady_clock::now() >= give_up_at) return {};
    std::this_thread::sleep_for(kBecomingPoll);
  }

  auto socket = ListeningSocket::create(path);
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!socket || !stop) {  // no guard this run; the program still starts
    if (socket) socket->remove_file();
    shared_->instance_lock.remove_and_release();
    return {};
  }
  shared_->socket = std::move(socket).value();
  shared_->stop = std::move(stop);
  shared_->reader.emplace(shared_->socket->fd(), shared_->stop.get());
  shared_->loop_running = true;

  // One task listens for the whole run and hands on one later process at a time, while the
  // reader takes in every connection at once. It keeps only a weak handle, so that it never
  // holds the application open.
  std::weak_ptr<detail::AppCore> weak = app.core();
  auto shared = shared_;
  Runtime& runtime = app.runtime();
  runtime.spawn([shared, weak, &runtime] {
    for (;;) {
      auto next = runtime.block_in_place([&] { return shared->reader->next(); });
      if (!next) break;
      auto core = weak.lock();
      if (!core) break;
      App handle(core);
      shared->deliver(handle, *next);
    }
    shared->finish_loop();
  });
  return {};
}

void SingleInstanceService::on_exit(App&) {
  shared_->stop_listening();
  if (shared_->socket) shared_->socket->remove_file();
  shared_->instance_lock.remove_and_release();
}

}  // namespace shell
