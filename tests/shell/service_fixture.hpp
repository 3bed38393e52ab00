#pragma once
// A running shell whose pages may call the given service commands, as the program's permission
// set grants them: local pages of "main", the file system's "$DOWNLOAD/*" scope and the opener's
// default URL patterns. Plus a scratch home folder that the XDG variables point into.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "running_app.hpp"
#include "shell/acl.hpp"

namespace shell::testing {

inline std::shared_ptr<PermissionAuthority> service_permissions(const std::vector<std::string>& commands) {
  ResolvedPermissions set;
  for (const auto& command : commands) {
    GrantEntry entry;
    entry.windows = {"main"};
    if (command == "plugin:fs|write_text_file") entry.scope_id = 1;
    set.allowed_commands[command] = {entry};
  }
  set.command_scopes[1] = Scope{{nlohmann::json{{"path", "$DOWNLOAD/*"}}}, {}};
  Scope urls;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.allow.push_back({{"url", pattern}});
  set.global_scopes["opener"] = urls;
  return std::move(PermissionAuthority::create({}, std::move(set))).value();
}

inline AppContext service_context(const std::vector<std::string>& commands) {
  AppContext context = small_context();
  context.permissions = service_permissions(commands);
  return context;
}

// A fresh home folder for one test, with XDG_CONFIG_HOME, XDG_DATA_HOME and the user folders
// under it; removed at the end.
class ScratchHome {
 public:
  ScratchHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "shell-home-XXXXXX").string();
    root = std::filesystem::path(::mkdtemp(templ.data()));
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(downloads());
  }
  ~ScratchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path downloads() const { return root / "Downloads"; }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
  }

  std::filesystem::path root;
};

}  // namespace shell::testing
