#pragma once
// A menu-bar icon, whichever kind the desktop hosts: a StatusNotifierItem when a watcher is on
// the session bus (GNOME with its extension, KDE Plasma, XFCE, ...), else a GtkStatusIcon in an
// XEmbed system tray. Both report clicks with the icon's rectangle in physical pixels and the
// icon's id; the program's own icon and those the pages make are of the same kind.

#include <memory>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

// Whether `image` can be drawn: no pixels at all (a blank icon), or width × height RGBA pixels.
bool is_drawable_icon(const Image& image);

// Fails when the desktop hosts neither kind.
Result<std::unique_ptr<NativeTrayIcon>> create_menu_bar_icon(BackendHost& host, const TrayIconOptions& options);

}  // namespace shell::gtk
