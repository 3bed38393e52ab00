#pragma once
// The standard application menu. Frameless windows show no menu bar, so its items are reached
// through their accelerators in every window (Ctrl+Q, Ctrl+W, Ctrl+M, F11, Ctrl+H) and as a
// whole through F10, which opens it as a popup menu. The edit actions are the web view's own.

#include <string>

#include <gtk/gtk.h>

namespace shell::gtk {

class GtkBackend;
class GtkNativeWindow;

class AppMenu {
 public:
  // The key under which a GtkWindow carries its GtkNativeWindow.
  static constexpr const char* kWindowKey = "shell-native-window";

  AppMenu(GtkBackend& backend, std::string name, std::string version);

  void attach(GtkNativeWindow& window);

  enum class Action { About, Hide, Quit, Close, Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen, Minimize, Zoom };
  // Acts on the window `label` (the window the user is in), if it is still open.
  void perform(Action action, const std::string& label);

 private:
  void popup(GtkNativeWindow& window);

  GtkBackend& backend_;
  std::string name_;
  std::string version_;
};

}  // namespace shell::gtk
