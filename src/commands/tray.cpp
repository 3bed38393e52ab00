#include "commands/tray.hpp"

#include <optional>
#include <string>

#include "commands/labels.hpp"
#include "commands/tray_page.hpp"
#include "commands/tray_placement.hpp"
#include "commands/window_commands.hpp"
#include "lib/app_state.hpp"
#include "shell/image.hpp"
#include "shell/services/positioner.hpp"

namespace brindlewick {

namespace {

// The page chosen at creation: the current space's when its lock is free at this moment.
std::string initial_tray_page(AppState& state) {
  std::optional<std::string> space;
  if (auto stored = state.current_space_url.try_lock()) space = **stored;
  return tray_page_path(space);
}

void close_tray(shell::App& app, const shell::Window& tray) {
  (void)tray.hide();
  auto main = app.get_window(kMainWindow);
  if (!main) return;
  auto visible = main->is_visible();
  if (visible.ok() && *visible) return;
  (void)main->show();
}

}  // namespace

shell::WindowOptions tray_window_options(std::string page_path, std::string product_name) {
  shell::WindowOptions options;
  options.label = std::string(kTrayWindow);
  options.url = std::move(page_path);
  options.title = std::move(product_name);
  options.type = shell::WindowType::Utility;
  options.skip_taskbar = true;
  options.skip_pager = true;
  options.width = kTrayWindowWidth;
  options.height = kTrayWindowHeight;
  options.resizable = false;
  options.decorations = false;
  options.transparent = true;
  options.focus = true;
  return options;
}

shell::Result<shell::Status> create_tray(shell::App& app, std::span<const uint8_t> icon_png) {
  auto& state = app.state<AppState>();
  auto created = app.create_window(tray_window_options(initial_tray_page(state), app.context().config.product_name));
  if (!created.ok()) return std::move(created).take_error();
  shell::Window tray = std::move(created).value();
  (void)tray.hide();
  tray.on_window_event([tray](const shell::WindowEvent& event) { hide_tray_on_blur(tray, event); });

  auto icon = shell::decode_png(icon_png);
  if (!icon.ok()) return shell::Status(std::move(icon).take_error());
  shell::TrayIconOptions options;
  options.icon = std::move(icon).value();
  options.icon_as_template = true;
  options.menu_on_left_click = false;
  options.on_event = [tray](shell::App& owner, const shell::TrayIconEvent& event) {
    handle_tray_click(owner, tray, event);
  };
  return app.create_tray_icon(std::move(options));
}

void handle_tray_click(shell::App& app, const shell::Window& tray, const shell::TrayIconEvent& event) {
  if (auto* positioner = shell::find_positioner(app)) positioner->record_tray_event(event);
  const bool left_release = event.kind == shell::TrayEventKind::Click && event.button == shell::MouseButton::Left &&
                            event.button_state == shell::MouseButtonState::Up;
  if (!left_release) return;
  auto visible = tray.is_visible();
  if (visible.ok() && *visible) {
    close_tray(app, tray);
  } else {
    show_at_tray(app, tray);
  }
}

void hide_tray_on_blur(const shell::Window& tray, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEventKind::Focused && !event.focused) (void)tray.hide();
}

}  // namespace brindlewick
