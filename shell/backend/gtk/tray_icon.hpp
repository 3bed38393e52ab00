#pragma once
// The menu-bar icon on X11: a GtkStatusIcon in the desktop's XEmbed system tray. Button presses
// and releases (and a double click, after its two clicks), and the pointer entering, moving over
// and leaving the icon, reach the shell with the icon's rectangle in physical pixels.

#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "shell/app.hpp"
#include "menu_bar_icon.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class TrayIcon : public NativeTrayIcon {
 public:
  // Fails when the display has no system tray to hold the icon.
  static Result<std::unique_ptr<TrayIcon>> create(BackendHost& host, const TrayIconOptions& options);
  ~TrayIcon() override;
  // Whether a system tray holds the icon now (it may leave, and another one take it up).
  bool shown() const override;
  void set_icon(const Image& icon, bool as_template) override;
  void set_tooltip(const std::optional<std::string>& tooltip) override;
  void set_title(const std::optional<std::string>& title) override;
  void set_visible(bool visible) override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  TrayIcon(BackendHost& host, std::string id, Image image, bool as_template);

  void render(int size);
  void watch_pointer();
  TrayIconEvent event_of(TrayEventKind kind, double root_x, double root_y) const;

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer self);
  static void on_embedded(GObject*, GParamSpec*, gpointer self);
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);

  BackendHost& host_;
  std::string id_;
  Image image_;
  bool as_template_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* plug_ = nullptr;  // the status icon's own window in the tray, once embedded
  int size_ = 0;               // the tray's icon size, once it told
};

}  // namespace shell::gtk
