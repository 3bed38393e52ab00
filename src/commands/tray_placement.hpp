#pragma once
// Puts the tray window at the menu-bar icon and keeps it inside its monitor.

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace brindlewick {

// Tray-centre placement, then `clamp_to_monitor` of the placed position: the placement's move
// reaches the window only later, and a clamp of the position from before would leave the window
// off the monitor. A failed placement (no icon rectangle yet, a window that cannot be measured,
// no placement service) leaves the window where it is; the clamp then measures that.
void place_at_tray(const shell::App& app, const shell::Window& window);

// Opens the tray window at the icon: placement and clamp, show, focus, placement and clamp.
// Every opening lands at the tray-centre spot kept 8 pixels inside the monitor.
void show_at_tray(const shell::App& app, const shell::Window& window);

}  // namespace brindlewick
