#pragma once
// The command `start_native_capture`: the program's windows step aside while the user takes an
// interactive capture, and come back afterwards, the tray window opened at the menu-bar icon.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"

namespace brindlewick::capture {

// Pause between hiding the windows and starting the capture tool.
inline constexpr auto kCapturePause = std::chrono::milliseconds(150);

// Hides "main" (when visible) and "tray-window", pauses, runs the capture tool, shows "main"
// again if it had been visible, opens the tray window at the icon, and answers the PNG data
// URL, nothing, or the capture run's error. Holds its worker through the pause and the tool
// (`block_in_place`). Waits, suspended, for `turn` first: one capture at a time.
shell::Task<shell::Result<std::optional<std::string>>> start_native_capture(shell::App app,
                                                                            shell::AsyncMutex<std::monostate>& turn);

}  // namespace brindlewick::capture
