/*
 * Computes window placements for named positions. position_from_name maps an exact, case-sensitive
 * name to a Position. place turns a Position into a top-left pixel point, either inside a monitor
 * work area or next to a tray icon, and constrain pulls a point back so that the window lies
 * within the work area. Coordinates are widened to int64 while computing and then clamped into
 * int32 by to_i32, so sums of large sizes cannot overflow before the final narrowing.
 */
#include <algorithm>
#include <array>

#include "shell/services/positioner.hpp"

namespace shell::positioner {

namespace {

struct Named {
  std::string_view name;
  Position position;
};

constexpr std::array<Named, 15> kPositions = {{
    {"TopLeft", Position::TopLeft},
    {"TopRight", Position::TopRight},
    {"BottomLeft", Position::BottomLeft},
    {"BottomRight", Position::BottomRight},
    {"TopCenter", Position::TopCenter},
    {"BottomCenter", Position::BottomCenter},
    {"LeftCenter", Position::LeftCenter},
    {"RightCenter", Position::RightCenter},
    {"Center", Position::Center},
    {"TrayLeft", Position::TrayLeft},
    {"TrayBottomLeft", Position::TrayBottomLeft},
    {"TrayRight", Position::TrayRight},
    {"TrayBottomRight", Position::TrayBottomRight},
    {"TrayCenter", Position::TrayCenter},
    {"TrayBottomCenter", Position::TrayBottomCenter},
}};

// Example: with an area starting at 0 and 1920 long and a window of 400, the limit is 1520, so a
// value of 1700 gives 1520 and a value of -50 gives 0.
int64_t clamp_axis(int64_t value, int64_t low, int64_t length, int64_t window) {
  // The near edge wins when the window is larger than the area.
  return std::max(low, std::min(value, low + length - window));
}

int32_t to_i32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

std::optional<Position> position_from_name(std::string_view name) {
  for (const auto& n : kPositions) {
    if (n.name == name) return n.position;
  }
  return std::nullopt;
}

bool is_tray_position(Position p) noexcept {
  return p == Position::TrayLeft || p == Position::TrayBottomLeft || p == Position::TrayRight ||
         p == Position::TrayBottomRight || p == Position::TrayCenter || p == Position::TrayBottomCenter;
}

PhysicalPosition place(Position position, const PhysicalRect& area, PhysicalSize window,
                       const std::optional<TrayRect>& icon) {
  const int64_t ax = area.position.x, ay = area.position.y;
  const int64_t aw = area.size.width, ah = area.size.height;
  const int64_t w = window.width, h = window.height;
  const int64_t right = ax + aw - w, bottom = ay + ah - h;
  // Centering halves the leftover space with truncation: an area 1920 wide and a window 401 wide
  // give a centre x of ax + 759.
  const int64_t center_x = ax + (aw - w) / 2, center_y = ay + (ah - h) / 2;
  int64_t ix = 0, iy = 0, iw = 0, ih = 0;
  // Without an icon the icon values stay 0; tray positions require icon to be set, which
  // move_window checks before calling.
  if (icon) {
    ix = to_pixel(icon->x);
    iy = to_pixel(icon->y);
    iw = to_pixel(icon->width);
    ih = to_pixel(icon->height);
  }
  int64_t x = 0, y = 0;
  switch (position) {
    case Position::TopLeft: x = ax, y = ay; break;
    case Position::TopRight: x = right, y = ay; break;
    case Position::BottomLeft: x = ax, y = bottom; break;
    case Position::BottomRight: x = right, y = bottom; break;
    case Position::TopCenter: x = center_x, y = ay; break;
    case Position::BottomCenter: x = center_x, y = bottom; break;
    case Position::LeftCenter: x = ax, y = center_y; break;
    case Position::RightCenter: x = right, y = center_y; break;
    case Position::Center: x = center_x, y = center_y; break;
    // Tray positions put the window above the icon, at the icon's top minus the window height, or
    // for the Bottom variants just below it, at the icon's top plus its height.
    case Position::TrayLeft: x = ix, y = iy - h; break;
    case Position::TrayBottomLeft: x = ix, y = iy + ih; break;
    case Position::TrayRight: x = ix + iw - w, y = iy - h; break;
    case Position::TrayBottomRight: x = ix + iw - w, y = iy + ih; break;
    // TrayCenter uses the shared tray_center rule, which drops the window to the icon's top when
    // it would otherwise start above y 0.
    case Position::TrayCenter: return tray_center(*icon, window);
    // The halves are taken separately, so an icon 31 wide and a window 300 wide give x = ix + (15
    // - 150) = ix - 135.
    case Position::TrayBottomCenter: x = ix + (iw / 2 - w / 2), y = iy + ih; break;
  }
  return PhysicalPosition{to_i32(x), to_i32(y)};
}

PhysicalPosition constrain(PhysicalPosition p, const PhysicalRect& area, PhysicalSize window) {
  return PhysicalPosition{to_i32(clamp_axis(p.x, area.position.x, area.size.width, window.width)),
                          to_i32(clamp_axis(p.y, area.position.y, area.size.height, window.height))};
}

}  // namespace shell::positioner
