#pragma once
// Puts the tray window at the menu-bar icon and keeps it inside its monitor.

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace brindlewick {

// Tray-centre placement, then `clamp_to_monitor`. A failed placement (no icon rectangle yet,
// a window that cannot be measured, no placement service) leaves the window where it is; the
// clamp runs all the same.
void place_at_tray(const shell::App& app, const shell::Window& window);

// Opens the tray window at the icon: placement and clamp, show, focus, placement and clamp.
// On the main thread the show and the focus act at once and the moves only after the work at
// hand, so there both clamps measure the position from before.
void show_at_tray(const shell::App& app, const shell::Window& window);

}  // namespace brindlewick
