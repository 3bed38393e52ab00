/*
 * Reports the pointer position on the default display in physical pixels, scaling GDK's logical
 * coordinates by the scale of the monitor under the pointer.
 */
#include <algorithm>

#include "gtk_backend.hpp"

namespace shell::gtk {

std::optional<PhysicalPosition> GtkBackend::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // No monitor or a zero scale counts as 1: x 100 at scale 2 gives 200.
  const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

}  // namespace shell::gtk
