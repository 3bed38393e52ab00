#pragma once
// Window events, menu-bar icon events and events between pages and the program.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/geometry.hpp"

namespace shell {

enum class WindowEventKind { CloseRequested, Focused, Moved, Resized, Destroyed, ScaleFactorChanged, ThemeChanged };

class WindowEvent {
 public:
  static WindowEvent close_requested() {
    WindowEvent e(WindowEventKind::CloseRequested);
    e.close_prevented_ = std::make_shared<std::atomic<bool>>(false);
    return e;
  }
  static WindowEvent focus_changed(bool focused) {
    WindowEvent e(WindowEventKind::Focused);
    e.focused = focused;
    return e;
  }
  static WindowEvent moved(PhysicalPosition p) {
    WindowEvent e(WindowEventKind::Moved);
    e.position = p;
    return e;
  }
  static WindowEvent resized(PhysicalSize s) {
    WindowEvent e(WindowEventKind::Resized);
    e.size = s;
    return e;
  }
  static WindowEvent destroyed() { return WindowEvent(WindowEventKind::Destroyed); }
  static WindowEvent scale_factor_changed(double scale) {
    WindowEvent e(WindowEventKind::ScaleFactorChanged);
    e.scale_factor = scale;
    return e;
  }
  static WindowEvent theme_changed(bool dark) {
    WindowEvent e(WindowEventKind::ThemeChanged);
    e.dark = dark;
    return e;
  }

  WindowEventKind kind;
  bool focused = false;        // Focused
  PhysicalPosition position;   // Moved
  PhysicalSize size;           // Resized
  double scale_factor = 1.0;   // ScaleFactorChanged
  bool dark = false;           // ThemeChanged

  // A close request's own cancel operation: the window stays.
  void prevent_close() const {
    if (close_prevented_) close_prevented_->store(true);
  }
  bool close_prevented() const { return close_prevented_ && close_prevented_->load(); }

 private:
  explicit WindowEvent(WindowEventKind k) : kind(k) {}
  std::shared_ptr<std::atomic<bool>> close_prevented_;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;               // Click, DoubleClick
  MouseButtonState button_state = MouseButtonState::Up;  // Click
  PhysicalRect rect;                                     // the icon, physical pixels
  PhysicalPosition pointer;
  std::string id;
};

using EventId = uint64_t;

// An event as a subscriber receives it: the payload is JSON text.
struct Event {
  EventId id = 0;
  std::string name;
  std::string payload;
};

// Which pages an emission reaches: all of them, or those of one window / web view.
struct EventTarget {
  enum class Kind { Any, Window, Webview } kind = Kind::Any;
  std::string label;
  static EventTarget any() { return {}; }
  static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
  static EventTarget webview(std::string label) { return {Kind::Webview, std::move(label)}; }
};

}  // namespace shell
