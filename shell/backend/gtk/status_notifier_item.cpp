#include "status_notifier_item.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "icon_pixels.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
// The sizes hosts pick from: panel sizes at 1x and 2x.
constexpr std::array<int, 8> kPixmapSizes{16, 22, 24, 32, 44, 48, 64, 96};
// The icon size hosts draw at, in logical pixels, for the rectangle around a click.
constexpr int kHostIconPoints = 24;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// Without an address in the environment GLib would start a bus of its own through X11
// autolaunch; a desktop session always has one of these two.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime != nullptr && *runtime == '/' && std::filesystem::exists(std::string(runtime) + "/bus", ignored);
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

int scale_at_point(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// A connection of the item's own to the session bus.
GDBusConnection* connect_to_session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

void close_connection(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

uint64_t next_item_number() {
  static uint64_t last = 0;  // main thread only
  return ++last;
}

}  // namespace

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(BackendHost& host, const TrayIconOptions& options) {
  if (!session_bus_configured() || item_interface() == nullptr) return nullptr;
  GDBusConnection* bus = connect_to_session_bus();
  if (!bus) return nullptr;
  if (!name_has_owner(bus, kWatcherName)) {
    close_connection(bus);
    return nullptr;
  }
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(host, options, bus));
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  item->object_id_ =
      g_dbus_connection_register_object(bus, kItemPath, item_interface(), &vtable, item.get(), nullptr, nullptr);
  if (item->object_id_ == 0) return nullptr;
  item->visible_ = true;
  item->own_name();
  item->watch_id_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished, item.get(), nullptr);
  return item;
}

StatusNotifierItem::StatusNotifierItem(BackendHost& host, const TrayIconOptions& options, GDBusConnection* bus)
    : host_(host),
      id_(options.id),
      image_(options.icon),
      as_template_(options.icon_as_template),
      title_(options.title.value_or(g_get_application_name() ? g_get_application_name() : "")),
      tooltip_(options.tooltip.value_or("")),
      bus_(bus),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_item_number())) {}

StatusNotifierItem::~StatusNotifierItem() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  close_connection(bus_);
}

void StatusNotifierItem::own_name() {
  if (name_id_) return;
  name_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                          nullptr, this, nullptr);
}

void StatusNotifierItem::emit(const char* signal) {
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", signal, nullptr, nullptr);
}

void StatusNotifierItem::set_icon(const Image& icon, bool as_template) {
  image_ = icon;
  as_template_ = as_template;
  emit("NewIcon");
}

void StatusNotifierItem::set_tooltip(const std::optional<std::string>& tooltip) {
  tooltip_ = tooltip.value_or("");
  emit("NewToolTip");
}

void StatusNotifierItem::set_title(const std::optional<std::string>& title) {
  title_ = title.value_or(g_get_application_name() ? g_get_application_name() : "");
  emit("NewTitle");
}

// The watcher drops an item whose name goes, and hosts take it off the panel.
void StatusNotifierItem::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    own_name();
    return;
  }
  if (name_id_) g_bus_unown_name(name_id_);
  name_id_ = 0;
  named_ = false;
  registered_with_.clear();
}

void StatusNotifierItem::register_with_watcher() {
  if (!named_ || watcher_.empty() || registered_with_ == watcher_) return;
  registered_with_ = watcher_;
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// ARGB32 in network byte order, one entry per size, the image scaled to fit a square.
GVariant* StatusNotifierItem::pixmaps() const {
  if (image_.width == 0 || image_.height == 0) return empty_pixmaps();
  GdkPixbuf* full = pixbuf_of(image_, as_template_, foreground_of(nullptr, gdk_screen_get_default()));
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (int size : kPixmapSizes) {
    const double fit = double(size) / std::max(image_.width, image_.height);
    const int width = std::max(1, static_cast<int>(std::lround(image_.width * fit)));
    const int height = std::max(1, static_cast<int>(std::lround(image_.height * fit)));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, width, height, GDK_INTERP_HYPER);
    if (!scaled) continue;
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
    std::string argb(static_cast<size_t>(width) * height * 4, '\0');
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const guchar* p = pixels + row * stride + column * 4;
        char* q = argb.data() + (static_cast<size_t>(row) * width + column) * 4;
        q[0] = static_cast<char>(p[3]);
        q[1] = static_cast<char>(p[0]);
        q[2] = static_cast<char>(p[1]);
        q[3] = static_cast<char>(p[2]);
      }
    }
    g_object_unref(scaled);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
  }
  g_object_unref(full);
  return g_variant_builder_end(&builder);
}

GVariant* StatusNotifierItem::property(const char* name) const {
  const std::string_view n(name);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "shell");
  if (n == "Title") return g_variant_new_string(title_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps();
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), title_.c_str(), tooltip_.c_str());
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  return nullptr;
}

void StatusNotifierItem::click(MouseButton button, int x, int y) {
  const int side = kHostIconPoints * scale_at_point(x, y);
  TrayIconEvent event;
  event.id = id_;
  event.kind = TrayEventKind::Click;
  event.button = button;
  event.rect = PhysicalRect{PhysicalPosition{x - side / 2, y - side / 2},
                            PhysicalSize{static_cast<uint32_t>(side), static_cast<uint32_t>(side)}};
  event.pointer = PhysicalPosition{x, y};
  // The host reports a whole click: a press and a release, as the XEmbed icon does.
  event.button_state = MouseButtonState::Down;
  host_.tray_event(event);
  event.button_state = MouseButtonState::Up;
  host_.tray_event(event);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view m(method);
  if (m == "Scroll") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  // Answer first: the click's handling may take a while, and the host waits for nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (m == "Activate") {
    item->click(MouseButton::Left, x, y);
  } else if (m == "SecondaryActivate") {
    item->click(MouseButton::Middle, x, y);
  } else if (m == "ContextMenu") {
    item->click(MouseButton::Right, x, y);
  }
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* name, GError** error, gpointer self) {
  GVariant* value = static_cast<StatusNotifierItem*>(self)->property(name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->named_ = true;
  item->register_with_watcher();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char* owner, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_ = owner;
  item->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_.clear();
  item->registered_with_.clear();
}

}  // namespace shell::gtk
