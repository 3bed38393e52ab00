#include "monitors.hpp"

#include <algorithm>
#include <string>

namespace shell::gtk {

namespace {

PhysicalRect physical(const GdkRectangle& logical, int scale) {
  return PhysicalRect{PhysicalPosition{logical.x * scale, logical.y * scale},
                      PhysicalSize{static_cast<uint32_t>(std::max(0, logical.width) * scale),
                                   static_cast<uint32_t>(std::max(0, logical.height) * scale)}};
}

}  // namespace

Monitor to_monitor(GdkMonitor* monitor) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry{}, workarea{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  const PhysicalRect bounds = physical(geometry, scale);
  Monitor out;
  const char* model = gdk_monitor_get_model(monitor);
  out.name = model ? model : "";
  out.size = bounds.size;
  out.position = bounds.position;
  out.work_area = physical(workarea, scale);
  out.scale_factor = scale;
  return out;
}

std::vector<Monitor> all_monitors(GdkDisplay* display) {
  std::vector<Monitor> out;
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(to_monitor(monitor));
  }
  return out;
}

std::optional<Monitor> primary_monitor(GdkDisplay* display) {
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return to_monitor(monitor);
}

std::optional<Monitor> monitor_of(GdkWindow* window) {
  if (!window) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  if (!monitor) return std::nullopt;
  return to_monitor(monitor);
}

}  // namespace shell::gtk
