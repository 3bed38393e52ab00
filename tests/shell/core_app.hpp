/*
 * Sets up a headless app with two windows, "main" and the hidden, fixed-size 400 x 300
 * "tray-window", and grants each command of the core services to those two labels only.
 * core_commands() builds the list of granted command keys once, and core_context() turns it into a
 * permission authority and adds a default window icon. core_builder() adds a handler that hides a
 * window on a close request and stops the close, plus one command of the program's own. Tests pair
 * core_builder() (or a builder started from it) with core_context().
 */
#pragma once
// A shell on the headless backend whose windows "main" and "tray-window" may call the core
// services' commands, as the built-in permission set allows them; other windows get no grant.
// A close request hides the window, as the program's handler does.

#include <string>
#include <vector>

#include "running_app.hpp"
#include "shell/acl.hpp"

namespace shell::testing {

inline const std::vector<std::string>& core_commands() {
  // Built on the first call and kept in a function-local static; each key is
  // "plugin:<service>|<command>".
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const char* c :
         {"activity_name", "available_monitors", "close", "create", "current_monitor", "cursor_position",
          "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
          "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
          "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_always_on_top",
          "set_focus", "show", "start_dragging", "theme", "title", "toggle_maximize"}) {
      out.push_back(std::string("plugin:window|") + c);
    }
    for (const char* c : {"create_webview", "get_all_webviews", "internal_toggle_devtools", "webview_position",
                          "webview_size"}) {
      out.push_back(std::string("plugin:webview|") + c);
    }
    for (const char* c : {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                          "supports_multiple_windows", "toolkit_version", "version"}) {
      out.push_back(std::string("plugin:app|") + c);
    }
    for (const char* c : {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                          "resolve_directory"}) {
      out.push_back(std::string("plugin:path|") + c);
    }
    for (const char* c : {"emit", "emit_to", "listen", "unlisten"}) out.push_back(std::string("plugin:event|") + c);
    for (const char* c : {"move_window", "move_window_constrained", "set_tray_icon_state"}) {
      out.push_back(std::string("plugin:positioner|") + c);
    }
    return out;
  }();
  return keys;
}

inline AppContext core_context() {
  AppContext context = small_context();
  WindowConfig tray;
  tray.options.label = "tray-window";
  tray.options.width = 400;
  tray.options.height = 300;
  tray.options.visible = false;
  tray.options.resizable = false;
  context.config.windows.push_back(tray);
  ResolvedPermissions resolved;
  for (const auto& key : core_commands()) {
    // One grant per command naming both windows; any other window label matches none of them.
    resolved.allowed_commands[key].push_back(GrantEntry{true, {}, {"main", "tray-window"}, {}, {}});
  }
  context.permissions = PermissionAuthority::create({}, std::move(resolved)).value();
  // 33 x 33 pixels at 4 bytes each (4356 bytes); static, so the bytes stay alive for the whole
  // run.
  static const std::vector<uint8_t> icon(33 * 33 * 4, 0x80);
  context.default_window_icon = ImageView{33, 33, icon};
  return context;
}

inline Builder core_builder() {
  Builder builder;
  builder.on_window_event([](const Window& window, const WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) return;
    (void)window.hide();
    // Stopping the close keeps the window, now hidden, so it can be shown again.
    event.prevent_close();
  });
  // A command of the program itself, which every local page may call.
  builder.invoke_handler([](App&, Invoke& call) {
    // Returning false leaves other command names to be reported as not found.
    if (call.command != "own_command") return false;
    call.resolver.resolve("own");
    return true;
  });
  return builder;
}

}  // namespace shell::testing
