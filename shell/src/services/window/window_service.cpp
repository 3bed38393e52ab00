#include "shell/services/window.hpp"

#include <functional>
#include <map>
#include <string>

#include "core/app_core.hpp"
#include "services/common/page_args.hpp"
#include "services/window/window_create.hpp"
#include "services/window/window_json.hpp"
#include "shell/app.hpp"

namespace shell {

// Accepts only ASCII letters, digits and `-`, `/`, `:`, `_`. An empty label is rejected. Bytes
// outside ASCII fail the letter and digit tests, so any non-ASCII label is refused.
bool is_valid_label(std::string_view label) noexcept {
  if (label.empty()) return false;
  for (char c : label) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

namespace {

using page_args::Args;

// The window a call acts on: the one its `label` names, else the calling page's own.
Result<std::shared_ptr<detail::WindowCore>> target_window(App& app, const Invoke& call) {
  auto label = Args(call).optional_string("label");
  if (!label) return std::move(label).take_error();
  // A `label` argument names any window. Without it, the calling page's own window is used.
  std::shared_ptr<detail::WindowCore> core = *label ? app.core()->find_window(**label) : call.window.core();
  // A window whose native side is gone counts as not found.
  if (!core || !core->native()) {
    return make_error("window not found: " + (*label ? **label : call.window.label()));
  }
  return core;
}

using Getter = std::function<nlohmann::json(NativeWindow&)>;

const std::map<std::string, Getter, std::less<>>& getters() {
  // Built once, on first use, as a function-local static. The transparent comparator lets `find`
  // take the command string without building a key.
  static const std::map<std::string, Getter, std::less<>> table = {
      {"inner_position", [](NativeWindow& n) { return window_json::position(n.inner_position()); }},
      {"outer_position", [](NativeWindow& n) { return window_json::position(n.outer_position()); }},
      {"inner_size", [](NativeWindow& n) { return window_json::size(n.inner_size()); }},
      {"outer_size", [](NativeWindow& n) { return window_json::size(n.outer_size()); }},
      {"scale_factor", [](NativeWindow& n) { return nlohmann::json(n.scale_factor()); }},
      {"is_fullscreen", [](NativeWindow& n) { return nlohmann::json(n.flags().fullscreen); }},
      {"is_maximized", [](NativeWindow& n) { return nlohmann::json(n.flags().maximized); }},
      {"is_minimized", [](NativeWindow& n) { return nlohmann::json(n.is_minimized()); }},
      {"is_focused", [](NativeWindow& n) { return nlohmann::json(n.is_focused()); }},
      {"is_decorated", [](NativeWindow& n) { return nlohmann::json(n.flags().decorated); }},
      {"is_resizable", [](NativeWindow& n) { return nlohmann::json(n.flags().resizable); }},
      {"is_maximizable", [](NativeWindow& n) { return nlohmann::json(n.flags().maximizable); }},
      {"is_minimizable", [](NativeWindow& n) { return nlohmann::json(n.flags().minimizable); }},
      {"is_closable", [](NativeWindow& n) { return nlohmann::json(n.flags().closable); }},
      {"is_visible", [](NativeWindow& n) { return nlohmann::json(n.is_visible()); }},
      {"is_enabled", [](NativeWindow& n) { return nlohmann::json(n.flags().enabled); }},
      {"is_always_on_top", [](NativeWindow& n) { return nlohmann::json(n.flags().always_on_top); }},
      {"title", [](NativeWindow& n) { return nlohmann::json(n.title()); }},
      {"theme", [](NativeWindow& n) { return nlohmann::json(n.theme() == Theme::Dark ? "dark" : "light"); }},
      {"current_monitor", [](NativeWindow& n) { return window_json::monitor(n.current_monitor()); }},
      // Notions of mobile systems: a desktop window has neither.
      {"activity_name", [](NativeWindow&) { return nlohmann::json(nullptr); }},
      {"scene_identifier", [](NativeWindow&) { return nlohmann::json(nullptr); }},
  };
  return table;
}

using Action = std::function<Status(const Window&, NativeWindow&, const Invoke&)>;

// Lets the one-line actions use a comma expression: run the native call, then return success.
Status done() { return {}; }

const std::map<std::string, Action, std::less<>>& actions() {
  static const std::map<std::string, Action, std::less<>> table = {
      // A close request, as the window system's close button sends it: the program's
      // handlers decide (the program hides its windows instead of closing them).
      {"close", [](const Window& w, NativeWindow&, const Invoke&) { return w.close(); }},
      {"hide", [](const Window&, NativeWindow& n, const Invoke&) { return n.hide(), done(); }},
      {"show", [](const Window&, NativeWindow& n, const Invoke&) { return n.show(), done(); }},
      {"minimize", [](const Window&, NativeWindow& n, const Invoke&) { return n.minimize(), done(); }},
      // Acts only on a visible window that is not minimized.
      {"set_focus", [](const Window&, NativeWindow& n, const Invoke&) { return n.focus(), done(); }},
      {"set_always_on_top",
       [](const Window&, NativeWindow& n, const Invoke& call) -> Status {
         auto value = Args(call).boolean("value");
         if (!value) return std::move(value).take_error();
         n.set_always_on_top(*value);
         return {};
       }},
      {"start_dragging", [](const Window&, NativeWindow& n, const Invoke&) { return n.start_dragging(); }},
      {"toggle_maximize", [](const Window&, NativeWindow& n, const Invoke&) { return n.toggle_maximize(), done(); }},
      // What a double click on a page's drag area does: only a window that may be maximized.
      {"internal_toggle_maximize",
       [](const Window&, NativeWindow& n, const Invoke&) {
         const WindowFlags flags = n.flags();
         // A window that is not resizable or not maximizable stays as it is, yet the call still
         // succeeds.
         if (flags.resizable && flags.maximizable) n.toggle_maximize();
         return done();
       }},
  };
  return table;
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x, double y) {
  for (const auto& m : monitors) {
    const double left = m.position.x, top = m.position.y;
    // The test is half-open, so each edge point belongs to one monitor only. For example, a
    // monitor at x 1920 with width 1920 holds x 1920 but not x 3840. The first match in list order
    // wins.
    if (x >= left && y >= top && x < left + m.size.width && y < top + m.size.height) return m;
  }
  return std::nullopt;
}

// Commands that concern the desktop rather than one window.
bool desktop_command(App& app, Invoke& call) {
  Backend& backend = app.core()->backend();
  const std::string& command = call.command;
  if (command == "primary_monitor") {
    call.resolver.resolve(window_json::monitor(backend.primary_monitor()));
  } else if (command == "available_monitors") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : backend.monitors()) list.push_back(window_json::monitor(m));
    call.resolver.resolve(list);
  } else if (command == "monitor_from_point") {
    Args args(call);
    auto x = args.number("x");
    if (!x) return call.resolver.reject(x.error()), true;
    auto y = args.number("y");
    if (!y) return call.resolver.reject(y.error()), true;
    // A point that no monitor holds resolves to null, through `monitor(nullopt)`.
    call.resolver.resolve(window_json::monitor(monitor_at(backend.monitors(), *x, *y)));
  } else if (command == "cursor_position") {
    auto position = backend.cursor_position();
    // A pointer position that cannot be read rejects the call and does not resolve.
    if (!position) return call.resolver.reject("the pointer position cannot be read"), true;
    call.resolver.resolve(window_json::position(*position));
  } else if (command == "get_all_windows") {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& w : app.core()->all_windows()) labels.push_back(w->label());
    call.resolver.resolve(labels);
  } else if (command == "create") {
    auto status = window_service::create_window(app, call);
    if (status.ok()) {
      call.resolver.resolve(nullptr);
    } else {
      call.resolver.reject(status.error());
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool WindowService::handle(App& app, Invoke& call) {
  // Desktop commands take no target window, so they are answered before any window lookup.
  if (desktop_command(app, call)) return true;
  const auto& get = getters();
  const auto& act = actions();
  auto getter = get.find(call.command);
  auto action = act.find(call.command);
  // The window is resolved only for known commands, so an unknown command never causes a "window
  // not found" rejection. No command appears in both tables.
  if (getter == get.end() && action == act.end()) return false;

  auto core = target_window(app, call);
  if (!core) {
    call.resolver.reject(core.error());
    return true;
  }
  NativeWindow& native = *(*core)->native();
  if (getter != get.end()) {
    call.resolver.resolve(getter->second(native));
    return true;
  }
  // Actions get both the `Window` handle, for requests that go through the program's handlers such
  // as close, and the native window, for direct changes.
  auto status = action->second(Window(*core), native, call);
  if (status.ok()) {
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject(status.error());
  }
  return true;
}

void WindowService::on_window_event(App& app, const Window& window, const WindowEvent& event) {
  // Events go only to the pages of the window that raised them.
  const EventTarget target = EventTarget::window(window.label());
  auto send = [&](std::string_view name, const nlohmann::json& payload) {
    (void)app.emit_to(target, name, payload.dump());
  };
  switch (event.kind) {
    case WindowEventKind::Moved:
      send("window://moved", window_json::position(event.position));
      break;
    case WindowEventKind::Resized:
      send("window://resized", window_json::size(event.size));
      break;
    case WindowEventKind::Focused:
      send(event.focused ? "window://focus" : "window://blur", nullptr);
      break;
    case WindowEventKind::CloseRequested:
      send("window://close-requested", nullptr);
      break;
    case WindowEventKind::ThemeChanged:
      send("window://theme-changed", event.dark ? "dark" : "light");
      break;
    case WindowEventKind::ScaleFactorChanged:
      send("window://scale-changed", {{"scaleFactor", event.scale_factor}});
      break;
    // No event is sent for a destroyed window.
    case WindowEventKind::Destroyed:
      break;
  }
}

}  // namespace shell
