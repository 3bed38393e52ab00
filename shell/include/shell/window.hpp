#pragma once
// A handle on a window and its web view (one web view per window, same label).
//
// Threads: every operation may be called from any thread. On the main thread it runs at once;
// from another thread an action (show, hide, focus, move, resize, script, event delivery) is
// queued for the main thread and the call returns, and a query waits for the main thread's
// answer. A move or resize reaches the window only after the main thread has finished the work
// at hand, so a query answered before then still reports the old value. Once the event loop has
// ended, every operation fails with "runtime error: failed to send message to the webview".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/events.hpp"
#include "shell/geometry.hpp"
#include "shell/result.hpp"

namespace shell {

class App;
namespace detail {
class WindowCore;
}

class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

  const std::string& label() const;
  App app() const;

  // Actions.
  Status show() const;
  Status hide() const;
  Status set_focus() const;  // acts only on a visible, non-minimized window
  Status minimize() const;
  Status unminimize() const;
  Status close() const;  // a close request, as the window system would send it
  Status set_position(PhysicalPosition position) const;
  Status set_size(LogicalSize inner_size) const;
  Status eval(std::string script) const;
  Status navigate(std::string url) const;

  // Queries.
  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_focused() const;
  Result<PhysicalSize> outer_size() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalPosition> outer_position() const;
  Result<double> scale_factor() const;
  Result<std::optional<Monitor>> current_monitor() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::string> url() const;

  // Events: `emit` reaches every subscribed page of every window, whichever handle sends it.
  Status emit(std::string_view event, std::string payload_json) const;
  // A handler for this window's events; the registration is handed to the event loop and
  // takes effect when the loop handles it.
  void on_window_event(std::function<void(const WindowEvent&)> handler) const;

  friend bool operator==(const Window& a, const Window& b) { return a.core_ == b.core_; }
  const std::shared_ptr<detail::WindowCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::WindowCore> core_;
};

}  // namespace shell
