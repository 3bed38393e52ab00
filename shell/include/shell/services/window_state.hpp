#pragma once
// The window-state service ("window-state"): every window's size, position, maximized, visible
// and full-screen state, saved in one JSON file in the application's data folder when it changes
// (shortly after) and at exit, and applied when a window of that label is created again.
//
// A saved position is used only when it still lies on a connected monitor. Which properties are
// restored is the service's set of flags; decorations are never saved nor restored.
//
// Page commands: `filename` -> the file's name; `save_window_state` {flags?} -> null (every
// window, now); `restore_state` {label, flags?} -> null. `flags` is a bit set of
// window_state::Flag, narrowed to the service's own set.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/service.hpp"

namespace shell {

namespace window_state {
enum Flag : uint32_t {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,  // never saved nor restored here
  kFullscreen = 32,
  kAll = 63,
};
}  // namespace window_state

struct WindowStateOptions {
  uint32_t flags = window_state::kSize | window_state::kPosition | window_state::kMaximized |
                   window_state::kVisible | window_state::kFullscreen;
  std::vector<std::string> denylist;  // labels of windows that are left alone
  std::string filename = ".window-state.json";
  std::optional<std::string> folder;  // unset: $XDG_DATA_HOME/<identifier>, read at start
  std::chrono::milliseconds save_delay{300};
};

// What is kept for one window. Size: inner, logical pixels; position: outer, physical pixels.
struct SavedWindowState {
  double width = 0;
  double height = 0;
  std::optional<int32_t> x, y;
  bool maximized = false;
  bool visible = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

class WindowStateService : public Service {
 public:
  static constexpr std::string_view kName = "window-state";

  explicit WindowStateService(WindowStateOptions options = {});
  ~WindowStateService() override;

  std::string_view name() const override { return kName; }
  Status initialize(App& app, const nlohmann::json& settings) override;
  void before_window_created(App& app, WindowOptions& options) override;
  bool handle(App& app, Invoke& call) override;
  void on_window_event(App& app, const Window& window, const WindowEvent& event) override;
  void on_exit(App& app) override;

  // The file's full path.
  std::string file() const;
  std::optional<SavedWindowState> saved(std::string_view label) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace shell
