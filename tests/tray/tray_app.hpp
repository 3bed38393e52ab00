#pragma once
// A shell on the headless backend whose windows "main" and "tray-window" may call the tray
// service's commands (and a window "side" that a test may make); the backend records the menus
// it is asked to show.

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_app.hpp"
#include "shell/headless.hpp"
#include "shell/menu.hpp"
#include "shell/resources.hpp"

namespace shell::testing {

inline const std::vector<std::string>& tray_commands() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const char* c : {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
                          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                          "set_title", "set_tooltip", "set_visible"}) {
      out.push_back(std::string("plugin:tray|") + c);
    }
    out.push_back("plugin:resources|close");
    out.push_back("plugin:window|close");
    return out;
  }();
  return keys;
}

struct ShownMenu {
  std::shared_ptr<const Menu> menu;
  std::string window;
  std::optional<PhysicalPosition> at;
};

class MenuRecordingBackend : public headless::HeadlessBackend {
 public:
  Status popup_menu(std::shared_ptr<const Menu> menu, const std::string& window_label,
                    std::optional<PhysicalPosition> at) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(ShownMenu{std::move(menu), window_label, at});
    return {};
  }
  std::vector<ShownMenu> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ShownMenu> shown_;
};

class TrayApp {
 public:
  TrayApp() : backend(std::make_shared<MenuRecordingBackend>()) {
    AppContext context = core_context();
    ResolvedPermissions resolved;
    for (const auto& key : tray_commands()) {
      resolved.allowed_commands[key].push_back(GrantEntry{true, {}, {"main", "tray-window", "side"}, {}, {}});
    }
    context.permissions = PermissionAuthority::create({}, std::move(resolved)).value();
    std::promise<App> ready;
    auto started = ready.get_future();
    // No close handler: a close request closes the window.
    Builder builder;
    builder.backend(backend).setup([&ready](App& running) {
      ready.set_value(running);
      return Status{};
    });
    thread_ = std::thread([b = std::move(builder), c = std::move(context)]() mutable { (void)b.run(std::move(c)); });
    app = started.get();
    backend->wait_until_ready();
  }
  ~TrayApp() {
    app.exit(0);
    thread_.join();
  }

  headless::Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                        const std::string& from = "main") {
    return backend->invoke_and_wait(from, "plugin:" + command, std::move(args));
  }

  // A menu of the menu service, as that service keeps it, held by the page of `webview`.
  ResourceId add_menu(const std::string& webview = "main", MenuItem::Kind kind = MenuItem::Kind::Menu) {
    auto menu = std::make_shared<Menu>();
    menu->kind = kind;
    menu->webview = webview;
    return resources(app).add(webview, menu, "menu");
  }
  ResourceId add_image(uint32_t width, uint32_t height, const std::string& webview = "main") {
    auto image = std::make_shared<Image>(Image{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 0xff)});
    return resources(app).add(webview, image, "image");
  }

  std::shared_ptr<MenuRecordingBackend> backend;
  App app{nullptr};

 private:
  std::thread thread_;
};

inline TrayIconEvent click_of(std::string id, MouseButton button, MouseButtonState state) {
  TrayIconEvent event;
  event.id = std::move(id);
  event.kind = TrayEventKind::Click;
  event.button = button;
  event.button_state = state;
  event.rect = PhysicalRect{{1800, 1056}, {24, 24}};
  event.pointer = PhysicalPosition{1810, 1066};
  return event;
}

}  // namespace shell::testing
