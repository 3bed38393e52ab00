#pragma once
// Keeps a window at least 8 physical pixels inside the full bounds of its monitor.

#include <optional>

#include "shell/geometry.hpp"
#include "shell/window.hpp"

namespace brindlewick {

inline constexpr int32_t kMonitorMargin = 8;

// The position that keeps a window of outer size `size` at `position` inside `monitor`: per
// axis the larger of (edge + 8) and the smaller of the position and (edge + extent - size - 8),
// in signed 32-bit arithmetic with wrapping sums, so the near edge wins for a window too large.
shell::PhysicalPosition clamped_position(const shell::Monitor& monitor, shell::PhysicalSize size,
                                         shell::PhysicalPosition position) noexcept;

// A move or resize that was just requested: the shell applies it only after the main thread's
// work at hand (and the window system later still), so until then the shell reports the window
// as it was. A clamp that follows one measures what was requested instead.
struct RequestedGeometry {
  std::optional<shell::PhysicalPosition> position;
  std::optional<shell::PhysicalSize> size;  // outer size
};

// Moves `window` inside its monitor (the primary one when its own is unknown). Does nothing
// when no monitor is known, when its size or position cannot be read, or when it already fits;
// a failed move is ignored. The second form measures `requested` where it gives a value.
void clamp_to_monitor(const shell::Window& window);
void clamp_to_monitor(const shell::Window& window, const RequestedGeometry& requested);

}  // namespace brindlewick
