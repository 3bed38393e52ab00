#pragma once
// The window service ("window"): the pages' commands on windows, and window events to pages.
//
// Every command acts on the calling page's window unless its arguments name another with
// `label`. Positions and sizes are physical pixels; `create` takes logical ones. Runs on the
// main thread (where the bridge delivers calls), so every answer is immediate.
//
// Events to the pages of the window concerned (docs/page-api.md has the payloads):
//   "window://moved", "window://resized", "window://focus", "window://blur",
//   "window://close-requested", "window://theme-changed", "window://scale-changed".

#include <string_view>

#include "shell/service.hpp"

namespace shell {

class WindowService : public Service {
 public:
  static constexpr std::string_view kName = "window";

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
  void on_window_event(App& app, const Window& window, const WindowEvent& event) override;
};

// Window and web-view labels: non-empty, ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_label(std::string_view label) noexcept;

}  // namespace shell
