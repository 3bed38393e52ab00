#pragma once
// The thread that assembles the application context during start-up: named, with a stack of
// 8 MiB, joined before start-up goes on.

#include <cstddef>
#include <functional>
#include <string_view>

#include "shell/result.hpp"

namespace brindlewick {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// 32 characters; the system keeps the first 15 as the thread's name.
inline constexpr std::string_view kContextThreadName = "shell-app-context-builder-thread";

// Runs `work` on that thread and waits for it. Fails only when the thread cannot be started:
// "unable to create thread with 8MiB stack: " and the system's error.
shell::Status run_on_context_thread(const std::function<void()>& work);

}  // namespace brindlewick
