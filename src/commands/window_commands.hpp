#pragma once
// The commands with which the pages steer the two windows. They run on runtime workers and
// reach the windows by label each time.

#include <optional>
#include <string>

#include "lib/app_state.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"

namespace brindlewick {

// Width of the tray window, and its height when a page names none (logical pixels).
inline constexpr double kTrayWindowWidth = 820;
inline constexpr double kTrayWindowHeight = 780;

// Sends "navigate-to" with `new_url` to the pages, then hides the tray window.
shell::Status navigate_inside_main_window(const shell::App& app, const std::string& new_url);

// Gives the tray window the height `new_height` (780 when absent) at its fixed width, then
// keeps it inside its monitor. The height is passed on unchecked.
shell::Status update_tray_window_height(const shell::App& app, std::optional<double> new_height);

// Records the current space and, when it changed, points the tray web view at its tray page.
// Holds the lock of `current_space_url` from the comparison until the script is queued.
shell::Task<> update_current_space_url(shell::App app, AppState& state, std::optional<std::string> new_space_url);

}  // namespace brindlewick
