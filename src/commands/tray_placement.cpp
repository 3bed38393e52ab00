#include "commands/tray_placement.hpp"

#include "commands/clamp.hpp"
#include "shell/services/positioner.hpp"

namespace brindlewick {

void place_at_tray(const shell::App& app, const shell::Window& window) {
  if (auto* positioner = shell::find_positioner(app)) (void)positioner->move_to_tray_center(window);
  clamp_to_monitor(window);
}

void show_at_tray(const shell::App& app, const shell::Window& window) {
  place_at_tray(app, window);
  (void)window.show();
  (void)window.set_focus();
  place_at_tray(app, window);
}

}  // namespace brindlewick
