#include "commands/clamp.hpp"
#include "commands/labels.hpp"
#include "commands/window_commands.hpp"

namespace brindlewick {

shell::Status update_tray_window_height(const shell::App& app, std::optional<double> new_height) {
  const double height = new_height.value_or(kTrayWindowHeight);
  auto tray = app.get_window(kTrayWindow);
  if (!tray) return shell::make_error("Tray window not found");
  if (auto resized = tray->set_size(shell::LogicalSize{kTrayWindowWidth, height}); !resized.ok()) {
    return shell::make_error("Failed to set window size: " + resized.error());
  }
  // The resize is only queued: the clamp may still measure the previous height.
  clamp_to_monitor(*tray);
  return {};
}

}  // namespace brindlewick
