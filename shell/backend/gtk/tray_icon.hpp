#pragma once
// The menu-bar icon on X11: a GtkStatusIcon in the desktop's XEmbed system tray. Button presses
// and releases, and the pointer entering, moving over and leaving the icon, reach the shell with
// the icon's rectangle in physical pixels.

#include <memory>

#include <gtk/gtk.h>

#include "shell/app.hpp"
#include "menu_bar_icon.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class TrayIcon : public MenuBarIcon {
 public:
  // Fails when the display has no system tray to hold the icon.
  static Result<std::unique_ptr<TrayIcon>> create(BackendHost& host, const TrayIconOptions& options);
  ~TrayIcon() override;
  // Whether a system tray holds the icon now (it may leave, and another one take it up).
  bool shown() const override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  TrayIcon(BackendHost& host, Image image, bool as_template);

  void render(int size);
  void watch_pointer();
  TrayIconEvent event_of(TrayEventKind kind, double root_x, double root_y) const;

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer self);
  static void on_embedded(GObject*, GParamSpec*, gpointer self);
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);

  BackendHost& host_;
  Image image_;
  bool as_template_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* plug_ = nullptr;  // the status icon's own window in the tray, once embedded
};

}  // namespace shell::gtk
