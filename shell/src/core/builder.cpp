/*
 * Gathers services, managed state, hooks, a backend, a relaunch function and a worker count in
 * `Parts`, then `run` builds an `AppCore` from them and drives a whole run. The order in `run`
 * matters: the core gets its main thread, state and hooks, then the backend is initialised, the
 * shell's own services are merged in ahead of the registered ones, all services start, and only
 * then does the loop run. After the loop the core shuts down and the signal hook is released. Only
 * then is a requested restart carried out.
 */
#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "core/app_core.hpp"
#include "core/exit_signals.hpp"
#include "core/relaunch.hpp"
#include "shell/app.hpp"
#include "shell/resources.hpp"
#include "shell/services/app_info.hpp"
#include "shell/services/event.hpp"
#include "shell/services/image.hpp"
#include "shell/services/menu.hpp"
#include "shell/services/path.hpp"
#include "shell/services/tray.hpp"
#include "shell/services/webview.hpp"
#include "shell/services/window.hpp"

namespace shell {

struct Builder::Parts {
  std::vector<std::unique_ptr<Service>> services;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;
  InvokeHandler invoke;
  std::vector<WindowEventHandler> window_handlers;
  SetupHook setup;
  std::shared_ptr<Backend> backend;
  // The relaunch defaults to `detail::relaunch_self`; `relaunch()` replaces it.
  std::function<Status()> relaunch = detail::relaunch_self;
  unsigned workers = 0;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::service(std::unique_ptr<Service> service) {
  parts_->services.push_back(std::move(service));
  return *this;
}

Builder& Builder::manage_any(std::type_index type, std::shared_ptr<void> value) {
  // `emplace` keeps the first value stored for a type, so a later value of the same type is
  // dropped.
  parts_->state.emplace(type, std::move(value));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  // The core calls these in registration order for each window event, before the services and the
  // window's own handlers.
  parts_->window_handlers.push_back(std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::backend(std::shared_ptr<Backend> backend) {
  parts_->backend = std::move(backend);
  return *this;
}

Builder& Builder::relaunch(std::function<Status()> start) {
  parts_->relaunch = std::move(start);
  return *this;
}

Builder& Builder::runtime_workers(unsigned workers) {
  parts_->workers = workers;
  return *this;
}

std::vector<std::string> Builder::service_names() const {
  std::vector<std::string> names;
  for (const auto& s : parts_->services) names.emplace_back(s->name());
  return names;
}

Result<int> Builder::run(AppContext context) {
  auto backend = parts_->backend ? parts_->backend : make_default_backend();
  auto core = std::make_shared<detail::AppCore>(backend, std::move(context), parts_->workers);
  // The calling thread becomes the main thread before anything is queued; the core runs work at
  // once or posts it based on this, so `run` must be called on the thread that will run the loop.
  core->queue().set_main_thread(std::this_thread::get_id());
  core->set_state(std::move(parts_->state));
  core->set_hooks(std::move(parts_->invoke), std::move(parts_->window_handlers), std::move(parts_->setup));

  // If the backend fails to start, `run` returns before any service exists.
  if (auto status = backend->init(*core, core->context()); !status.ok()) return std::move(status).take_error();
  // The shell's own services come first (unless the program registered its own of that name),
  // then the registered ones in registration order, before any window exists; the first
  // failure ends it.
  std::vector<std::unique_ptr<Service>> core_services;
  core_services.push_back(std::make_unique<EventService>());
  core_services.push_back(std::make_unique<ResourcesService>());
  core_services.push_back(std::make_unique<PathService>());
  core_services.push_back(std::make_unique<WindowService>());
  core_services.push_back(std::make_unique<WebviewService>());
  core_services.push_back(std::make_unique<AppService>());
  core_services.push_back(std::make_unique<ImageService>());
  core_services.push_back(std::make_unique<MenuService>());
  core_services.push_back(std::make_unique<TrayService>());
  // Each built-in service that is not overridden is inserted at `at`, and `at` then moves past it,
  // so the built-ins keep their listed order. For example, with registered services A and B, the
  // order becomes the nine built-ins, then A, then B.
  auto at = parts_->services.begin();
  for (auto& own : core_services) {
    const bool registered = std::any_of(parts_->services.begin(), parts_->services.end(),
                                        [&](const auto& s) { return s->name() == own->name(); });
    if (!registered) at = std::next(parts_->services.insert(at, std::move(own)));
  }
  // The core takes the whole list. On a failed `initialize`, `shutdown` still calls `on_exit` on
  // every service, including those never initialised.
  if (auto status = core->start(parts_->services); !status.ok()) {
    core->shutdown();
    return std::move(status).take_error();
  }
  // From here on a stop request from the system ends the loop like a Quit.
  const uint64_t signals = detail::ExitSignals::attach(core);
  // Blocks until the backend's loop ends, for example after the core's exit calls `quit`.
  backend->run();
  core->shutdown();
  detail::ExitSignals::detach(signals);
  // A failed configured window or setup hook records a fatal message and exits with 101; here that
  // message becomes the error instead of an exit code.
  if (core->fatal()) return make_error(*core->fatal());
  // Only now, with every service's files saved and the single-instance guard let go, may the
  // next process start: it must not find this one still holding the instance socket.
  if (core->restart_requested()) {
    // A failed relaunch is printed and the run answers 1 instead of the recorded exit code.
    if (auto started = parts_->relaunch(); !started.ok()) {
      std::fprintf(stderr, "Failed to restart the program: %s\n", started.error().c_str());
      return 1;
    }
  }
  // The code of the first exit request, or 0 if the loop ended without one.
  return core->exit_code();
}

}  // namespace shell
