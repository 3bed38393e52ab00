/*
 * Forwards each public `App` call to the shared `AppCore` it holds. Calls that touch the toolkit
 * (creating a window or the program's tray icon, reading monitors, asking whether that icon shows)
 * go as queries through the core's main-thread queue, and their answer comes back as a `Result`.
 * Window lookups, events, services and state read the core directly. Both `exit` and `restart` go
 * through the core's `exit`, where the first request decides the code.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/app_core.hpp"

namespace shell {

std::optional<Window> App::get_window(std::string_view label) const {
  if (auto w = core_->find_window(label)) return Window(w);
  return std::nullopt;
}

std::vector<Window> App::windows() const {
  std::vector<Window> out;
  for (auto& w : core_->all_windows()) out.emplace_back(w);
  return out;
}

Result<Window> App::create_window(const WindowOptions& options) const {
  auto core = core_;
  // The query wraps the `Result<Window>` of `create_window_on_main` in its own `Result`; a failed
  // hand-over and a failed creation, such as a label already in use, both come back as the error.
  auto created = core->queue().query([core, options] { return core->create_window_on_main(options); });
  if (!created.ok()) return std::move(created).take_error();
  return std::move(created).value();
}

Status App::emit(std::string_view event, std::string payload_json) const {
  return core_->emit(EventTarget::any(), event, std::move(payload_json));
}

Status App::emit_to(const EventTarget& target, std::string_view event, std::string payload_json) const {
  return core_->emit(target, event, std::move(payload_json));
}

ListenerId App::listen_any(std::string event, std::function<void(const Event&)> handler) const {
  return core_->events().listen(std::move(event), std::move(handler));
}

void App::unlisten(ListenerId id) const { core_->events().unlisten(id); }

Result<bool> App::tray_icon_shown() const {
  auto core = core_;
  return core->queue().query([core] { return core->program_tray_shown(); });
}

Status App::create_tray_icon(TrayIconOptions options) const {
  auto core = core_;
  // The options are moved into a mutable lambda so they can be moved on again on the main thread,
  // where a second program icon is refused.
  auto created = core->queue().query([core, options = std::move(options)]() mutable {
    return core->create_tray_on_main(std::move(options));
  });
  if (!created.ok()) return std::move(created).take_error();
  return std::move(created).value();
}

Result<std::optional<Monitor>> App::primary_monitor() const {
  auto core = core_;
  return core->queue().query([core] { return core->backend().primary_monitor(); });
}

Result<std::vector<Monitor>> App::available_monitors() const {
  auto core = core_;
  return core->queue().query([core] { return core->backend().monitors(); });
}

Status App::run_on_main_thread(std::function<void()> fn) const { return core_->queue().action(std::move(fn)); }

bool App::is_main_thread() const { return core_->queue().is_main_thread(); }

void App::exit(int code) const { core_->exit(code); }
// A restart is an exit with code 0 that sets the restart flag; `Builder::run` starts the new
// process only after the loop has ended.
void App::restart() const { core_->exit(0, true); }

Runtime& App::runtime() const { return core_->runtime(); }

const AppContext& App::context() const { return core_->context(); }

Service* App::service(std::string_view name) const { return core_->service(name); }

// A missing value gives null unless `required` is set, in which case the type's name is printed
// and the process aborts.
void* App::state_ptr(const std::type_info& type, bool required) const {
  void* p = core_->state(type);
  if (!p && required) {
    std::fprintf(stderr, "state() called before manage() for %s\n", type.name());
    std::abort();
  }
  return p;
}

}  // namespace shell
