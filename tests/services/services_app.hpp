/*
 * Builds small test applications on the headless backend. builder registers the notification,
 * window-state and store services, with both file services writing into one data folder. context
 * adds a hidden "tray-window" and a permission authority that grants every command in kCommands to
 * the windows "main" and "tray-window". Tests pair builder(folder.path) with context() to start a
 * RunningApp, and use ScratchFolder, read_file and write_file for the files around it.
 */
#pragma once
// A small application on the headless backend with the store, window-state and notification
// services, the pages' permissions for their commands, and a scratch data folder.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../shell/running_app.hpp"
#include "shell/acl.hpp"
#include "shell/resources.hpp"
#include "shell/services/notification.hpp"
#include "shell/services/store.hpp"
#include "shell/services/window_state.hpp"

namespace services_test {

namespace fs = std::filesystem;

inline const char* const kServices[] = {"store", "window-state", "notification", "resources", "event"};
// permissions() grants exactly these command names. A test that calls a service command has to
// find it listed here.
inline const char* const kCommands[] = {
    "plugin:store|load",     "plugin:store|get_store", "plugin:store|set",   "plugin:store|get",
    "plugin:store|has",      "plugin:store|delete",    "plugin:store|clear", "plugin:store|reset",
    "plugin:store|keys",     "plugin:store|values",    "plugin:store|entries", "plugin:store|length",
    "plugin:store|reload",   "plugin:store|save",      "plugin:resources|close",
    "plugin:window-state|filename", "plugin:window-state|save_window_state", "plugin:window-state|restore_state",
    "plugin:notification|notify", "plugin:notification|show", "plugin:notification|permission_state",
    "plugin:notification|is_permission_granted", "plugin:notification|request_permission",
    "plugin:notification|check_permissions", "plugin:notification|register_action_types",
    "plugin:notification|register_listener", "plugin:notification|get_active", "plugin:notification|remove_active",
    "plugin:notification|get_pending", "plugin:notification|cancel", "plugin:notification|batch",
    "plugin:notification|create_channel", "plugin:notification|delete_channel", "plugin:notification|list_channels",
};

// Gives each command one GrantEntry, which names the two windows of context(). The authority is
// built with an empty first argument, and its result is unwrapped with value().
inline std::shared_ptr<shell::PermissionAuthority> permissions() {
  shell::ResolvedPermissions resolved;
  for (const char* command : kCommands) {
    resolved.allowed_commands[command].push_back(shell::GrantEntry{true, {}, {"main", "tray-window"}, {}, {}});
  }
  return shell::PermissionAuthority::create({}, std::move(resolved)).value();
}

// A fresh folder under the system's temporary folder, removed at the end.
struct ScratchFolder {
  // The counter is static, so it is shared by every ScratchFolder in the process. Together with
  // the pid it gives names such as services-test-4242-3, which differ between instances and
  // between test processes running at once.
  ScratchFolder() {
    static std::atomic<int> counter{0};
    path = (fs::temp_directory_path() / ("services-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(++counter)))
               .string();
    fs::create_directories(path);
  }
  // Uses the error_code overload, so a failed removal is ignored instead of throwing from the
  // destructor.
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

// Binary mode returns the bytes unchanged. A missing file yields an empty string, because nothing
// can be read from a stream that did not open.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, so a path into a new subfolder works. The temporary stream is
// flushed and closed at the end of the statement, so the file is complete when the function
// returns.
inline void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The save driver passes false, so its app has only the default windows from small_context.
inline shell::AppContext context(bool tray_window = true) {
  auto c = shell::testing::small_context();
  if (tray_window) {
    shell::WindowConfig tray;
    tray.options.label = "tray-window";
    tray.options.visible = false;
    c.config.windows.push_back(tray);
  }
  c.permissions = permissions();
  return c;
}

// Store autosave waits 50 ms by default, and callers may lengthen it; the save driver uses an
// hour. The window-state save delay is always 20 ms.
inline shell::Builder builder(const std::string& data_folder,
                              std::chrono::milliseconds autosave = std::chrono::milliseconds(50)) {
  shell::Builder b;
  b.service(std::make_unique<shell::NotificationService>());
  shell::WindowStateOptions state;
  state.folder = data_folder;
  state.save_delay = std::chrono::milliseconds(20);
  b.service(std::make_unique<shell::WindowStateService>(state));
  shell::StoreOptions store;
  store.folder = data_folder;
  store.autosave_delay = autosave;
  b.service(std::make_unique<shell::StoreService>(store));
  return b;
}

}  // namespace services_test
