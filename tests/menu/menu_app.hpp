#pragma once
// A small application on the headless backend whose pages may call the image, menu and
// resources commands.

#include <string>

#include <nlohmann/json.hpp>

#include "../shell/running_app.hpp"
#include "shell/acl.hpp"

namespace menu_test {

using nlohmann::json;

inline const char* const kCommands[] = {
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup", "plugin:menu|create_default",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu", "plugin:menu|text", "plugin:menu|set_text",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked",
    "plugin:menu|set_checked", "plugin:menu|set_icon", "plugin:resources|close", "plugin:event|listen",
    "plugin:webview|create_webview",
};

inline shell::AppContext context() {
  auto c = shell::testing::small_context();
  shell::ResolvedPermissions resolved;
  for (const char* command : kCommands) {
    resolved.allowed_commands[command].push_back(shell::GrantEntry{true, {}, {"main", "other"}, {}, {}});
  }
  c.permissions = shell::PermissionAuthority::create({}, std::move(resolved)).value();
  return c;
}

struct MenuApp {
  shell::testing::RunningApp running{shell::Builder(), context()};
  shell::headless::HeadlessBackend& backend = *running.backend;

  shell::headless::Answer call(const std::string& command, json args, const std::string& window = "main") {
    return backend.invoke_and_wait(window, command, std::move(args));
  }
  // The value of a call that must succeed.
  json ok(const std::string& command, json args, const std::string& window = "main") {
    auto answer = call(command, std::move(args), window);
    if (!answer.ok) ADD_FAILURE() << command << " rejected: " << answer.value.dump();
    return answer.value;
  }
  // The error text of a call that must fail.
  std::string error(const std::string& command, json args, const std::string& window = "main") {
    auto answer = call(command, std::move(args), window);
    if (answer.ok) ADD_FAILURE() << command << " resolved: " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
};

}  // namespace menu_test
