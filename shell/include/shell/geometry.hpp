#pragma once
// Positions and sizes. Physical pixels are the window system's desktop coordinates: origin at
// the top-left corner of the primary display, y downward.

#include <cstdint>
#include <string>

namespace shell {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct Monitor {
  std::string name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

}  // namespace shell
