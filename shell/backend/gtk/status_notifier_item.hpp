#pragma once
// A menu-bar icon as a StatusNotifierItem on the session bus: the item object on a connection of
// its own (hosts look for every item at the same object path), a bus name of its own, and its
// registration with the org.kde.StatusNotifierWatcher, made again whenever a watcher appears (a
// panel that restarts). The host's Activate, SecondaryActivate and ContextMenu become left,
// middle and right clicks, each with an icon rectangle of the host's icon size around the point
// the host gives. A hidden item gives up its bus name, which takes it off the watcher's list.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "menu_bar_icon.hpp"

namespace shell::gtk {

class StatusNotifierItem : public NativeTrayIcon {
 public:
  // None when there is no session bus or no watcher on it.
  static std::unique_ptr<StatusNotifierItem> create(BackendHost& host, const TrayIconOptions& options);
  ~StatusNotifierItem() override;
  bool shown() const override { return visible_ && !registered_with_.empty(); }
  void set_icon(const Image& icon, bool as_template) override;
  void set_tooltip(const std::optional<std::string>& tooltip) override;
  void set_title(const std::optional<std::string>& title) override;
  void set_visible(bool visible) override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  StatusNotifierItem(BackendHost& host, const TrayIconOptions& options, GDBusConnection* bus);

  GVariant* property(const char* name) const;
  GVariant* pixmaps() const;
  void register_with_watcher();
  void own_name();
  void emit(const char* signal);
  void click(MouseButton button, int x, int y);

  static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                   const char* name, GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);

  BackendHost& host_;
  std::string id_;
  Image image_;
  bool as_template_;
  std::string title_;
  std::string tooltip_;
  GDBusConnection* bus_;
  std::string bus_name_;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  bool named_ = false;
  bool visible_ = true;
  std::string watcher_;          // the watcher's unique name while one is on the bus
  std::string registered_with_;  // the watcher that holds our registration
};

}  // namespace shell::gtk
