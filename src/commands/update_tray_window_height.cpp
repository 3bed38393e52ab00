#include <cmath>
#include <cstdint>
#include <limits>

#include "commands/clamp.hpp"
#include "commands/labels.hpp"
#include "commands/window_commands.hpp"

namespace brindlewick {

namespace {

// A logical length in physical pixels at `scale`, rounded, within 0 and the 32-bit maximum.
uint32_t physical_length(double logical, double scale) noexcept {
  const double length = logical * scale;
  if (!(length > 0)) return 0;  // also not a number
  if (length >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::llround(length));
}

}  // namespace

shell::Status update_tray_window_height(const shell::App& app, std::optional<double> new_height) {
  const double height = new_height.value_or(kTrayWindowHeight);
  auto tray = app.get_window(kTrayWindow);
  if (!tray) return shell::make_error("Tray window not found");
  if (auto resized = tray->set_size(shell::LogicalSize{kTrayWindowWidth, height}); !resized.ok()) {
    return shell::make_error("Failed to set window size: " + resized.error());
  }
  // The resize is only requested, so the clamp measures the size asked for (the tray window has
  // no frame: its outer size is its inner size).
  RequestedGeometry requested;
  if (auto scale = tray->scale_factor(); scale.ok()) {
    requested.size = shell::PhysicalSize{physical_length(kTrayWindowWidth, *scale), physical_length(height, *scale)};
  }
  clamp_to_monitor(*tray, requested);
  return {};
}

}  // namespace brindlewick
