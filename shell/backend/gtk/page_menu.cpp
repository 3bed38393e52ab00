#include "page_menu.hpp"

#include "app_menu.hpp"
#include "gtk_backend.hpp"
#include "gtk_window.hpp"

namespace shell::gtk {

namespace {

using Kind = MenuItem::Kind;

int popups_alive = 0;
GtkWidget* open_popup = nullptr;  // the page-made context menu on the screen, if any

struct Choice {
  GtkBackend* backend;
  std::weak_ptr<MenuItem> item;
  std::string window_label;
};

void free_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

std::optional<AppMenu::Action> action_of(PredefinedAction action) {
  using A = AppMenu::Action;
  switch (action) {
    case PredefinedAction::Copy: return A::Copy;
    case PredefinedAction::Cut: return A::Cut;
    case PredefinedAction::Paste: return A::Paste;
    case PredefinedAction::SelectAll: return A::SelectAll;
    case PredefinedAction::Undo: return A::Undo;
    case PredefinedAction::Redo: return A::Redo;
    case PredefinedAction::Minimize: return A::Minimize;
    case PredefinedAction::Maximize: return A::Zoom;
    case PredefinedAction::Fullscreen: return A::Fullscreen;
    case PredefinedAction::Hide: return A::Hide;
    case PredefinedAction::CloseWindow: return A::Close;
    case PredefinedAction::Quit: return A::Quit;
    case PredefinedAction::About: return A::About;
    case PredefinedAction::None:
    case PredefinedAction::Separator: return std::nullopt;
  }
  return std::nullopt;
}

void on_activate(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  auto item = choice->item.lock();
  if (!item) return;
  std::string predefined;
  {
    std::lock_guard lock(item->mutex);
    if (item->kind == Kind::Predefined) predefined = item->predefined;
  }
  if (!predefined.empty()) {
    const PredefinedItem* known = predefined_item(predefined);
    if (auto action = known ? action_of(known->action) : std::nullopt) choice->backend->menu().perform(*action, choice->window_label);
    return;
  }
  choice->backend->host().menu_item_chosen(item, choice->window_label);
}

GdkPixbuf* pixbuf_of(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height),
                                                int(image.width) * 4);
  g_bytes_unref(bytes);
  // Menu icons are drawn 16 pixels high.
  if (pixbuf && image.height != 16) {
    const int width = std::max(1, int(image.width * 16 / image.height));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, width, 16, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
  }
  return pixbuf;
}

GtkWidget* make_item(GtkBackend& backend, const std::shared_ptr<MenuItem>& item, const std::string& window_label,
                     GtkAccelGroup* accelerators, int depth) {
  std::unique_lock lock(item->mutex);
  const Kind kind = item->kind;
  if (kind == Kind::Predefined && item->predefined == "Separator") return gtk_separator_menu_item_new();
  GtkWidget* widget = nullptr;
  GtkWidget* label = gtk_accel_label_new(item->text.c_str());
  gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  if (kind == Kind::Check) {
    widget = gtk_check_menu_item_new();
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked);
  } else {
    widget = gtk_menu_item_new();
  }
  if (kind == Kind::Icon && item->icon) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (GdkPixbuf* pixbuf = pixbuf_of(*item->icon)) {
      gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf));
      g_object_unref(pixbuf);
    }
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
  } else {
    gtk_container_add(GTK_CONTAINER(widget), label);
  }
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
  gtk_widget_set_sensitive(widget, item->enabled);
  if (kind == Kind::Predefined) {
    const PredefinedItem* known = predefined_item(item->predefined);
    if (!known || known->action == PredefinedAction::None) gtk_widget_set_sensitive(widget, FALSE);
  }
  if (item->accelerator && kind != Kind::Submenu) {
    if (auto parsed = parse_accelerator(*item->accelerator)) {
      const guint key = gdk_keyval_from_name(parsed->key.c_str());
      const auto modifiers = GdkModifierType((parsed->control ? GDK_CONTROL_MASK : 0) | (parsed->shift ? GDK_SHIFT_MASK : 0) |
                                             (parsed->alt ? GDK_MOD1_MASK : 0) | (parsed->super ? GDK_SUPER_MASK : 0));
      if (key != GDK_KEY_VoidSymbol && key != 0) {
        if (accelerators) {
          gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
        } else {
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
        }
      }
    }
  }
  if (kind == Kind::Submenu) {
    auto children = item->children;
    lock.unlock();
    GtkWidget* submenu = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    if (depth < 32) {
      for (const auto& child : children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), make_item(backend, child, window_label, accelerators, depth + 1));
      }
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    return widget;
  }
  lock.unlock();
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new Choice{&backend, item, window_label},
                        free_choice, GConnectFlags(0));
  return widget;
}

}  // namespace

void fill_menu_shell(GtkBackend& backend, GtkMenuShell* shell, const MenuItem& menu, const std::string& window_label,
                     GtkAccelGroup* accelerators) {
  for (const auto& child : menu.children_now()) {
    gtk_menu_shell_append(shell, make_item(backend, child, window_label, accelerators, 0));
  }
}

Status popup_page_menu(GtkBackend& backend, const std::shared_ptr<const Menu>& menu, GtkWindow* window,
                       const std::string& window_label, std::optional<PhysicalPosition> at) {
  if (!menu) return make_error("no menu to show");
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return make_error("no display to show the menu on");
  GdkWindow* target = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (window && (!target || !gtk_widget_get_mapped(GTK_WIDGET(window)))) {
    return make_error("the window is not shown: a menu cannot open in it");
  }
  if (!target) target = gdk_get_default_root_window();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));

  // One context menu at a time: the one still open closes first.
  if (open_popup) gtk_menu_shell_deactivate(GTK_MENU_SHELL(open_popup));
  GtkWidget* popup = gtk_menu_new();
  ++popups_alive;
  open_popup = popup;
  fill_menu_shell(backend, GTK_MENU_SHELL(popup), *menu, window_label, nullptr);
  gtk_widget_show_all(popup);
  if (window) gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window), nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     if (open_popup == GTK_WIDGET(shell)) open_popup = nullptr;
                     // Destroyed after the chosen item has been activated.
                     g_idle_add([](gpointer m) {
                       gtk_widget_destroy(GTK_WIDGET(m));
                       --popups_alive;
                       return G_SOURCE_REMOVE;
                     }, shell);
                   }),
                   nullptr);

  // The place, in the target window's coordinates (logical pixels).
  const int scale = std::max(1, gdk_window_get_scale_factor(target));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    rect.x = at->x / scale - origin_x;
    rect.y = at->y / scale - origin_y;
  } else if (pointer) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    rect.x = x - origin_x;
    rect.y = y - origin_y;
  }
  // A trigger event of our own: the menu takes the pointer with it, as for a right click.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(target));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  if (pointer) gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(popup), target, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

Status GtkBackend::popup_menu(std::shared_ptr<const Menu> menu, const std::string& window_label,
                              std::optional<PhysicalPosition> at) {
  GtkNativeWindow* window = nullptr;
  for (GtkNativeWindow* open : open_windows()) {
    if (open->label() == window_label) window = open;
  }
  if (!window_label.empty() && !window) return make_error("window not found: " + window_label);
  return popup_page_menu(*this, menu, window ? window->gtk_window() : nullptr, window_label, at);
}

void GtkNativeWindow::set_menu(std::shared_ptr<const Menu> menu) {
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
  }
  if (menu_accelerators_) {
    gtk_window_remove_accel_group(window_, menu_accelerators_.get());
    menu_accelerators_.reset();
  }
  if (!menu) return;
  menu_accelerators_.reset(gtk_accel_group_new());
  gtk_window_add_accel_group(window_, menu_accelerators_.get());
  menu_bar_ = gtk_menu_bar_new();
  fill_menu_shell(backend_, GTK_MENU_SHELL(menu_bar_), *menu, label_, menu_accelerators_.get());
  gtk_box_pack_start(GTK_BOX(content_), menu_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(content_), menu_bar_, 0);
  gtk_widget_show_all(menu_bar_);
}

int page_popups_alive() { return popups_alive; }

}  // namespace shell::gtk
