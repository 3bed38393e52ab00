#pragma once
// The menu-bar icon, whichever kind the desktop hosts: a StatusNotifierItem when a watcher is
// on the session bus (GNOME with its extension, KDE Plasma, XFCE, ...), else a GtkStatusIcon
// in an XEmbed system tray. Both report clicks with the icon's rectangle in physical pixels.

#include <memory>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class MenuBarIcon {
 public:
  virtual ~MenuBarIcon() = default;
  // Whether a host shows the icon now (hosts come and go).
  virtual bool shown() const = 0;
};

// Fails when the desktop hosts neither kind.
Result<std::unique_ptr<MenuBarIcon>> create_menu_bar_icon(BackendHost& host, const TrayIconOptions& options);

}  // namespace shell::gtk
