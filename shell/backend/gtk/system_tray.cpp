#include "system_tray.hpp"

#include <string>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace shell::gtk {

// Whether a system tray manages the screen: an owner of its _NET_SYSTEM_TRAY_S<n> selection.
bool has_system_tray(GdkScreen* screen) {
  GdkDisplay* display = gdk_screen_get_display(screen);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

GdkWindow* own_x11_window(GdkDisplay* display, unsigned long xid) {
  if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_window_lookup_for_display(display, static_cast<Window>(xid));
}

}  // namespace shell::gtk
