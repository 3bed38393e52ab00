#include "commands/tray_placement.hpp"

#include "commands/clamp.hpp"
#include "shell/services/positioner.hpp"

namespace brindlewick {

void place_at_tray(const shell::App& app, const shell::Window& window) {
  RequestedGeometry requested;
  if (auto* positioner = shell::find_positioner(app)) {
    if (auto placed = positioner->move_to_tray_center(window); placed.ok()) requested.position = *placed;
  }
  clamp_to_monitor(window, requested);
}

void show_at_tray(const shell::App& app, const shell::Window& window) {
  place_at_tray(app, window);
  (void)window.show();
  (void)window.set_focus();
  place_at_tray(app, window);
}

}  // namespace brindlewick
