#pragma once
// The X11 side of the menu-bar icon, kept apart because the Xlib header defines macros
// (Status, None) that clash with the shell's names.

#include <gdk/gdk.h>

namespace shell::gtk {

// Whether a system tray manages the screen.
bool has_system_tray(GdkScreen* screen);

// The GdkWindow of this process that wraps the X window `xid`, or nullptr.
GdkWindow* own_x11_window(GdkDisplay* display, unsigned long xid);

}  // namespace shell::gtk
