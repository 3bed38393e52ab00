#pragma once
// Puts the tray window at the menu-bar icon and keeps it inside its monitor.

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace brindlewick {

// Tray-centre placement, then `clamp_to_monitor`. A failed placement (no icon rectangle yet,
// a window that cannot be measured, no placement service) leaves the window where it is; the
// clamp runs all the same.
void place_at_tray(const shell::App& app, const shell::Window& window);

}  // namespace brindlewick
