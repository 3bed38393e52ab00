#pragma once
// Settings of a window and its web view at creation.

#include <optional>
#include <string>

#include "shell/geometry.hpp"
#include "shell/image.hpp"

namespace shell {

// What the window is to the window manager: an ordinary window, or a utility window such as a
// popup that drops down from a panel icon.
enum class WindowType { Normal, Utility };

struct WindowOptions {
  std::string label;
  // A page path resolved against the frontend URL, or an absolute URL. "index.html" is the
  // frontend URL itself.
  std::string url = "index.html";
  std::string title;
  double width = 800;   // inner size, logical pixels
  double height = 600;
  std::optional<double> x, y;  // logical; unset: the window system places the window
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;  // left out of the task bar and the window switcher
  bool skip_pager = false;    // left out of the workspace pager
  WindowType type = WindowType::Normal;
  bool shadow = true;
  std::optional<ImageView> icon;  // unset: the context's default window icon
};

}  // namespace shell
