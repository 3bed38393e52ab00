#include "tray_icon.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "compat.hpp"
#include "icon_pixels.hpp"
#include "system_tray.hpp"

namespace shell::gtk {

namespace {

// Icons are shown this many points high; a smaller tray gets a smaller icon.
constexpr int kIconPoints = 18;

int scale_at(GdkScreen* screen, const GdkRectangle& area) {
  GdkDisplay* display = gdk_screen_get_display(screen);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, area.x + area.width / 2, area.y + area.height / 2);
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

}  // namespace

SHELL_GTK_BEGIN_STATUS_ICON

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(BackendHost& host, const TrayIconOptions& options) {
  const Image& image = options.icon;
  if (!is_drawable_icon(image)) return make_error("the menu-bar icon image is malformed");
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || !has_system_tray(screen)) return make_error("no system tray on this display to hold the menu-bar icon");

  std::unique_ptr<TrayIcon> tray(new TrayIcon(host, options.id, image, options.icon_as_template));
  tray->icon_ = gtk_status_icon_new();
  tray->render(kIconPoints);
  gtk_status_icon_set_has_tooltip(tray->icon_, options.tooltip.has_value());
  if (options.tooltip) gtk_status_icon_set_tooltip_text(tray->icon_, options.tooltip->c_str());
  if (options.title) gtk_status_icon_set_title(tray->icon_, options.title->c_str());
  g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(on_button), tray.get());
  g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(on_button), tray.get());
  g_signal_connect(tray->icon_, "size-changed", G_CALLBACK(on_size_changed), tray.get());
  g_signal_connect(tray->icon_, "notify::embedded", G_CALLBACK(on_embedded), tray.get());
  gtk_status_icon_set_visible(tray->icon_, TRUE);
  tray->watch_pointer();
  return tray;
}

bool TrayIcon::shown() const { return gtk_status_icon_is_embedded(icon_); }

TrayIcon::TrayIcon(BackendHost& host, std::string id, Image image, bool as_template)
    : host_(host), id_(std::move(id)), image_(std::move(image)), as_template_(as_template) {}

void TrayIcon::set_icon(const Image& icon, bool as_template) {
  image_ = icon;
  as_template_ = as_template;
  render(size_ > 0 ? size_ : kIconPoints);
}

void TrayIcon::set_tooltip(const std::optional<std::string>& tooltip) {
  gtk_status_icon_set_has_tooltip(icon_, tooltip.has_value());
  gtk_status_icon_set_tooltip_text(icon_, tooltip ? tooltip->c_str() : nullptr);
}

void TrayIcon::set_title(const std::optional<std::string>& title) {
  gtk_status_icon_set_title(icon_, title ? title->c_str() : "");
}

void TrayIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

TrayIcon::~TrayIcon() {
  if (plug_) {
    g_signal_handlers_disconnect_by_data(plug_, this);
    g_object_remove_weak_pointer(G_OBJECT(plug_), reinterpret_cast<gpointer*>(&plug_));
  }
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
}

void TrayIcon::render(int size) {
  const int height = std::max(1, std::min(size, kIconPoints));
  if (image_.width == 0 || image_.height == 0) {
    // A blank icon keeps its place in the tray.
    GdkPixbuf* blank = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, height, height);
    gdk_pixbuf_fill(blank, 0);
    gtk_status_icon_set_from_pixbuf(icon_, blank);
    g_object_unref(blank);
    return;
  }
  const int width = std::max(1, static_cast<int>(std::lround(double(height) * image_.width / image_.height)));
  GdkPixbuf* full = pixbuf_of(image_, as_template_, foreground_of(plug_, gtk_status_icon_get_screen(icon_)));
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, width, height, GDK_INTERP_BILINEAR);
  gtk_status_icon_set_from_pixbuf(icon_, scaled ? scaled : full);
  if (scaled) g_object_unref(scaled);
  g_object_unref(full);
}

// The status icon keeps its window in the tray to itself; the pointer's comings and goings are
// watched on that window, found through the X window it reports.
void TrayIcon::watch_pointer() {
  if (plug_) return;
  const guint32 xid = gtk_status_icon_get_x11_window_id(icon_);
  if (!xid) return;
  GdkDisplay* display = gdk_screen_get_display(gtk_status_icon_get_screen(icon_));
  GdkWindow* window = own_x11_window(display, xid);
  gpointer widget = nullptr;
  if (window) gdk_window_get_user_data(window, &widget);
  if (!widget || !GTK_IS_WIDGET(widget)) return;
  plug_ = GTK_WIDGET(widget);
  g_object_add_weak_pointer(G_OBJECT(plug_), reinterpret_cast<gpointer*>(&plug_));
  gdk_window_set_events(window, GdkEventMask(gdk_window_get_events(window) | GDK_ENTER_NOTIFY_MASK |
                                             GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK));
  g_signal_connect(plug_, "enter-notify-event", G_CALLBACK(on_crossing), this);
  g_signal_connect(plug_, "leave-notify-event", G_CALLBACK(on_crossing), this);
  g_signal_connect(plug_, "motion-notify-event", G_CALLBACK(on_motion), this);
}

TrayIconEvent TrayIcon::event_of(TrayEventKind kind, double root_x, double root_y) const {
  TrayIconEvent event;
  event.id = id_;
  event.kind = kind;
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  if (gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr) && screen) {
    const int scale = scale_at(screen, area);
    event.rect = PhysicalRect{PhysicalPosition{area.x * scale, area.y * scale},
                              PhysicalSize{static_cast<uint32_t>(std::max(0, area.width) * scale),
                                           static_cast<uint32_t>(std::max(0, area.height) * scale)}};
    event.pointer = PhysicalPosition{static_cast<int32_t>(std::lround(root_x * scale)),
                                     static_cast<int32_t>(std::lround(root_y * scale))};
  }
  return event;
}

gboolean TrayIcon::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  // A double click arrives as two clicks, and then as a double click; a triple press is dropped.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE && event->type != GDK_2BUTTON_PRESS) {
    return TRUE;
  }
  MouseButton button;
  switch (event->button) {
    case GDK_BUTTON_PRIMARY:
      button = MouseButton::Left;
      break;
    case GDK_BUTTON_MIDDLE:
      button = MouseButton::Middle;
      break;
    case GDK_BUTTON_SECONDARY:
      button = MouseButton::Right;
      break;
    default:
      return TRUE;
  }
  if (event->type == GDK_2BUTTON_PRESS) {
    TrayIconEvent twice = tray->event_of(TrayEventKind::DoubleClick, event->x_root, event->y_root);
    twice.button = button;
    tray->host_.tray_event(twice);
    return TRUE;
  }
  TrayIconEvent click = tray->event_of(TrayEventKind::Click, event->x_root, event->y_root);
  click.button = button;
  click.button_state = event->type == GDK_BUTTON_PRESS ? MouseButtonState::Down : MouseButtonState::Up;
  tray->host_.tray_event(click);
  return TRUE;  // no menu, no activation of the status icon's own
}

gboolean TrayIcon::on_size_changed(GtkStatusIcon*, gint size, gpointer self) {
  static_cast<TrayIcon*>(self)->size_ = size;
  static_cast<TrayIcon*>(self)->render(size);
  return TRUE;
}

void TrayIcon::on_embedded(GObject*, GParamSpec*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->watch_pointer();
  tray->render(std::max(1, gtk_status_icon_get_size(tray->icon_)));
}

gboolean TrayIcon::on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const TrayEventKind kind = event->type == GDK_ENTER_NOTIFY ? TrayEventKind::Enter : TrayEventKind::Leave;
  tray->host_.tray_event(tray->event_of(kind, event->x_root, event->y_root));
  return FALSE;
}

gboolean TrayIcon::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->host_.tray_event(tray->event_of(TrayEventKind::Move, event->x_root, event->y_root));
  return FALSE;
}

SHELL_GTK_END_STATUS_ICON

}  // namespace shell::gtk
