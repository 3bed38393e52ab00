// A small program on the shell's API alone, for the end-to-end tests of the desktop backend: a
// frameless transparent window "main" on the frontend page, a hidden "tray-window", a menu-bar
// icon, an invoke handler, one granted service command, and the page events. It writes what
// happens (window events, menu-bar icon events, every call that reaches a command) to standard
// output as JSON lines.
//
//   shell_probe <frontend URL>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/services/event.hpp"

namespace {

using nlohmann::json;

std::mutex output_mutex;
void print(const json& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line.dump() << std::endl;
}

const char* kind_of(shell::TrayEventKind kind) {
  switch (kind) {
    case shell::TrayEventKind::Click: return "click";
    case shell::TrayEventKind::DoubleClick: return "double-click";
    case shell::TrayEventKind::Enter: return "enter";
    case shell::TrayEventKind::Move: return "move";
    case shell::TrayEventKind::Leave: return "leave";
  }
  return "?";
}

const json& args_of(const shell::Invoke& call) {
  static const json empty = json::object();
  const auto* body = std::get_if<json>(&call.body);
  return body && body->is_object() ? *body : empty;
}

// What a call says it is, for the tests to tell their calls apart.
json marker_of(const shell::Invoke& call) {
  const json& args = args_of(call);
  return args.contains("marker") ? args["marker"] : json(nullptr);
}

// One granted service command.
class ProbeService : public shell::Service {
 public:
  std::string_view name() const override { return "probe"; }
  bool handle(shell::App&, shell::Invoke& call) override {
    print({{"invoked", "plugin:probe|" + call.command}, {"marker", marker_of(call)}});
    if (call.command != "ping") return false;
    call.resolver.resolve("pong");
    return true;
  }
};

std::shared_ptr<shell::PermissionAuthority> permissions() {
  shell::ResolvedPermissions resolved;
  const shell::GrantEntry local{true, "", {"main", "tray-window"}, {}, std::nullopt};
  for (const char* command : {"plugin:probe|ping", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"}) {
    resolved.allowed_commands[command] = {local};
  }
  auto authority = shell::PermissionAuthority::create({}, std::move(resolved));
  return authority.ok() ? authority.value() : nullptr;
}

// A 33 x 33 window icon and a 38 x 38 ring for the menu-bar icon.
std::vector<uint8_t> window_icon_pixels() {
  std::vector<uint8_t> rgba(33 * 33 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 82, rgba[i + 1] = 13, rgba[i + 2] = 194, rgba[i + 3] = 255;
  }
  return rgba;
}

shell::Image tray_image() {
  shell::Image image{38, 38, std::vector<uint8_t>(38 * 38 * 4)};
  for (int y = 0; y < 38; ++y) {
    for (int x = 0; x < 38; ++x) {
      const int dx = x - 19, dy = y - 19, d = dx * dx + dy * dy;
      const size_t i = (size_t(y) * 38 + x) * 4;
      image.rgba[i] = 82, image.rgba[i + 1] = 13, image.rgba[i + 2] = 194;
      image.rgba[i + 3] = (d < 17 * 17 && d > 9 * 9) ? 255 : 0;
    }
  }
  return image;
}

shell::Status setup(shell::App& app) {
  shell::WindowOptions tray;
  tray.label = "tray-window";
  tray.url = "/tray";
  tray.width = 820;
  tray.height = 780;
  tray.resizable = false;
  tray.decorations = false;
  tray.transparent = true;
  auto created = app.create_window(tray);
  if (!created.ok()) return std::move(created).take_error();
  shell::Window tray_window = created.value();
  (void)tray_window.hide();
  tray_window.on_window_event([tray_window](const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::Focused && !event.focused) (void)tray_window.hide();
  });

  shell::TrayIconOptions icon;
  icon.icon = tray_image();
  icon.icon_as_template = true;
  icon.menu_on_left_click = false;
  icon.on_event = [tray_window](shell::App&, const shell::TrayIconEvent& event) {
    print({{"tray", kind_of(event.kind)},
           {"button", event.button == shell::MouseButton::Left ? "left" : event.button == shell::MouseButton::Right ? "right" : "middle"},
           {"state", event.button_state == shell::MouseButtonState::Up ? "up" : "down"},
           {"rect", {event.rect.position.x, event.rect.position.y, event.rect.size.width, event.rect.size.height}}});
    if (event.kind != shell::TrayEventKind::Click || event.button != shell::MouseButton::Left ||
        event.button_state != shell::MouseButtonState::Up) {
      return;
    }
    if (tray_window.is_visible().value_or(false)) {
      (void)tray_window.hide();
    } else {
      (void)tray_window.show();
      (void)tray_window.set_focus();
    }
  };
  auto status = app.create_tray_icon(std::move(icon));
  print({{"tray-icon", status.ok() ? "created" : "failed"}, {"error", status.ok() ? "" : status.error()}});
  return {};
}

bool handle(shell::App& app, shell::Invoke& call) {
  const json& args = args_of(call);
  print({{"invoked", call.command}, {"marker", marker_of(call)}});
  if (call.command == "echo") {
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&call.body)) {
      call.resolver.resolve(json{{"bytes", bytes->size()}});
    } else {
      call.resolver.resolve(std::get<json>(call.body));
    }
  } else if (call.command == "fail") {
    call.resolver.reject("failed on purpose");
  } else if (call.command == "broadcast") {
    auto status = app.emit(args.value("event", ""), args.contains("payload") ? args["payload"].dump() : "null");
    status.ok() ? call.resolver.resolve(nullptr) : call.resolver.reject(status.error());
  } else if (call.command == "later") {
    // Answered from a runtime worker, as the asynchronous commands are.
    app.runtime().spawn([resolver = call.resolver, args]() { resolver.resolve(args); });
  } else if (call.command == "show") {
    auto window = app.get_window(args.value("label", "main"));
    if (!window) {
      call.resolver.reject("no such window");
      return true;
    }
    auto status = window->show();
    status.ok() ? call.resolver.resolve(nullptr) : call.resolver.reject(status.error());
  } else if (call.command == "focus") {
    auto window = app.get_window(args.value("label", "main"));
    if (!window) {
      call.resolver.reject("no such window");
      return true;
    }
    auto status = window->set_focus();
    status.ok() ? call.resolver.resolve(nullptr) : call.resolver.reject(status.error());
  } else if (call.command == "window") {
    auto window = app.get_window(args.value("label", "main"));
    if (!window) {
      call.resolver.reject("no such window");
      return true;
    }
    json state{{"visible", window->is_visible().value_or(false)},
               {"focused", window->is_focused().value_or(false)},
               {"scale", window->scale_factor().value_or(0)}};
    if (auto size = window->inner_size(); size.ok()) state["inner"] = {size->width, size->height};
    if (auto size = window->outer_size(); size.ok()) state["outer"] = {size->width, size->height};
    if (auto pos = window->outer_position(); pos.ok()) state["position"] = {pos->x, pos->y};
    if (auto monitor = window->current_monitor(); monitor.ok() && *monitor) {
      state["monitor"] = {(*monitor)->position.x, (*monitor)->position.y, (*monitor)->size.width, (*monitor)->size.height};
    }
    call.resolver.resolve(state);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <frontend URL>\n", argv[0]);
    return 2;
  }
  static const std::vector<uint8_t> icon_pixels = window_icon_pixels();
  shell::AppContext context;
  context.config.product_name = "Probe";
  context.config.version = "1.2.3";
  context.config.frontend_url = argv[1];
  shell::WindowConfig main_window;
  main_window.options.label = "main";
  main_window.options.title = "Probe";
  main_window.options.width = 1500;
  main_window.options.height = 900;
  main_window.options.transparent = true;
  main_window.options.decorations = false;
  context.config.windows.push_back(main_window);
  context.default_window_icon = shell::ImageView{33, 33, icon_pixels};
  context.permissions = permissions();

  shell::Builder builder;
  builder.service(std::make_unique<ProbeService>())
      .service(std::make_unique<shell::EventService>())
      .invoke_handler(handle)
      .on_window_event([](const shell::Window& window, const shell::WindowEvent& event) {
        if (event.kind == shell::WindowEventKind::CloseRequested) {
          print({{"window", window.label()}, {"event", "close-requested"}});
          (void)window.hide();
          event.prevent_close();
        } else if (event.kind == shell::WindowEventKind::Focused) {
          print({{"window", window.label()}, {"event", "focus"}, {"focused", event.focused}});
        }
      })
      .setup(setup);
  auto result = builder.run(std::move(context));
  if (!result.ok()) {
    std::fprintf(stderr, "probe: %s\n", result.error().c_str());
    return 101;
  }
  print({{"exit", result.value()}});
  return result.value();
}
