#pragma once
// The program's shared state, held by the shell for the whole run. Each field has its own
// asynchronous mutex; no code path holds both.

#include <optional>
#include <string>
#include <unordered_map>

#include "shell/runtime.hpp"

namespace brindlewick {

struct AppState {
  // The sign-in settings ("backend_url", "redirect_uri"); memory only.
  shell::AsyncMutex<std::unordered_map<std::string, std::string>> auth_config;
  // The space the user works in; it chooses the tray window's page. Absent at start.
  shell::AsyncMutex<std::optional<std::string>> current_space_url;
};

}  // namespace brindlewick
