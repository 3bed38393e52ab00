#pragma once
// The setup step, run once when the event loop is ready and the main window exists.

#include <cstdint>
#include <span>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace brindlewick {

// Connects the relays and creates the tray window and the menu-bar icon (from `tray_icon_png`).
// A menu-bar icon that cannot be made is dropped silently; a tray window that cannot be made
// fails the step, which stops the program.
shell::Status setup_shell(shell::App& app, std::span<const uint8_t> tray_icon_png);

}  // namespace brindlewick
