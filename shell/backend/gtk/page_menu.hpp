#pragma once
// Menus that pages built, drawn as GTK widgets: a context menu at the pointer or at a place,
// a window's menu bar with its accelerators. The widgets hold the page's items weakly: a click
// on an item whose page closed it does nothing.

#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

// Appends the items of `menu` to `shell`; accelerators go into `accelerators` when given (a
// menu bar), else they are only shown beside the items (a context menu).
void fill_menu_shell(GtkBackend& backend, GtkMenuShell* shell, const MenuItem& menu, const std::string& window_label,
                     GtkAccelGroup* accelerators);

// Shows `menu` as a context menu; it is destroyed once it closes.
Status popup_page_menu(GtkBackend& backend, const std::shared_ptr<const Menu>& menu, GtkWindow* window,
                       const std::string& window_label, std::optional<PhysicalPosition> at);

// The number of page-made context menus that exist now (shown, or closed and not yet destroyed).
int page_popups_alive();

}  // namespace shell::gtk
