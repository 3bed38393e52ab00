#pragma once
// The menu-bar icon and the tray window that drops down from it.

#include <cstdint>
#include <span>

#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace brindlewick {

// The tray window's settings for the page `page_path` on the frontend origin. It is a popup of
// the menu-bar icon: titled `product_name`, a utility window kept out of the task bar, the
// window switcher and the pager.
shell::WindowOptions tray_window_options(std::string page_path, std::string product_name);

// Creates the tray window (hidden, with its focus handler), then the menu-bar icon from the
// PNG `icon_png`. The outer result fails when the tray window itself cannot be created, which
// the program cannot run without; the inner status is the menu-bar icon's.
shell::Result<shell::Status> create_tray(shell::App& app, std::span<const uint8_t> icon_png);

// Every event of the menu-bar icon: records the icon rectangle, and a released left button
// toggles `tray`.
void handle_tray_click(shell::App& app, const shell::Window& tray, const shell::TrayIconEvent& event);

// The tray window hides when it loses the focus.
void hide_tray_on_blur(const shell::Window& tray, const shell::WindowEvent& event);

}  // namespace brindlewick
