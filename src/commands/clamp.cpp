#include "commands/clamp.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace brindlewick {

namespace {

using shell::wrapping_add;
using shell::wrapping_sub;

int32_t clamp_axis(int32_t edge, uint32_t extent, uint32_t size, int32_t position) noexcept {
  const int32_t lower = wrapping_add(edge, kMonitorMargin);
  const int32_t upper = wrapping_sub(
      wrapping_sub(wrapping_add(edge, static_cast<int32_t>(extent)), static_cast<int32_t>(size)), kMonitorMargin);
  return std::max(lower, std::min(position, upper));
}

std::optional<shell::Monitor> monitor_of(const shell::Window& window) {
  if (auto own = window.current_monitor(); own.ok() && own->has_value()) return **own;
  if (auto primary = window.primary_monitor(); primary.ok() && primary->has_value()) return **primary;
  return std::nullopt;
}

}  // namespace

shell::PhysicalPosition clamped_position(const shell::Monitor& monitor, shell::PhysicalSize size,
                                         shell::PhysicalPosition position) noexcept {
  return shell::PhysicalPosition{
      clamp_axis(monitor.position.x, monitor.size.width, size.width, position.x),
      clamp_axis(monitor.position.y, monitor.size.height, size.height, position.y),
  };
}

void clamp_to_monitor(const shell::Window& window) { clamp_to_monitor(window, RequestedGeometry{}); }

void clamp_to_monitor(const shell::Window& window, const RequestedGeometry& requested) {
  auto monitor = monitor_of(window);
  if (!monitor) return;
  // Both questions are asked before either answer is looked at.
  auto size = window.outer_size();
  auto position = window.outer_position();
  if (!size.ok() || !position.ok()) return;
  const shell::PhysicalSize measured_size = requested.size.value_or(*size);
  const shell::PhysicalPosition measured_position = requested.position.value_or(*position);
  const auto target = clamped_position(*monitor, measured_size, measured_position);
  if (target == measured_position) return;
  (void)window.set_position(target);
}

}  // namespace brindlewick
