// The permission data compiled into the program: the catalogue of 22 manifests and the resolved
// permission set of the pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brindlewick/config/app_context.hpp"

namespace {

const shell::PermissionAuthority& authority() {
  static const shell::AppContext built = std::move(brindlewick::config::build_app_context()).value();
  return *built.permissions;
}
const shell::PermissionCatalogue& catalogue() { return authority().catalogue(); }
const shell::ResolvedPermissions& resolved() { return authority().resolved(); }

struct ManifestCounts {
  const char* name;
  size_t definitions;
  size_t groups;
  size_t default_members;
};

TEST(Catalogue, TwentyTwoManifestsInByteOrderWithTheirDefinitions) {
  const ManifestCounts expected[] = {
      {"autostart", 6, 0, 3},      {"core", 0, 0, 9},          {"core:app", 30, 0, 8},
      {"core:event", 8, 0, 4},     {"core:image", 10, 0, 5},   {"core:menu", 44, 0, 22},
      {"core:path", 16, 0, 8},     {"core:resources", 2, 0, 1}, {"core:tray", 24, 0, 12},
      {"core:webview", 36, 0, 4},  {"core:window", 156, 0, 28}, {"deep-link", 8, 0, 1},
      {"fs", 140, 151, 3},         {"log", 2, 0, 1},           {"notification", 32, 0, 16},
      {"opener", 7, 0, 3},         {"os", 16, 0, 7},           {"positioner", 6, 0, 3},
      {"process", 4, 0, 2},        {"store", 28, 0, 14},       {"updater", 8, 0, 4},
      {"window-state", 6, 0, 3},
  };
  ASSERT_EQ(catalogue().size(), 22u);
  size_t i = 0;
  size_t core_definitions = 0, plugin_definitions = 0;
  for (const auto& [name, manifest] : catalogue()) {
    const ManifestCounts& e = expected[i++];
    EXPECT_EQ(name, e.name);
    EXPECT_EQ(manifest.permissions.size(), e.definitions) << name;
    EXPECT_EQ(manifest.permission_sets.size(), e.groups) << name;
    ASSERT_TRUE(manifest.default_group) << name;
    EXPECT_EQ(manifest.default_group->identifier, "default") << name;
    EXPECT_EQ(manifest.default_group->description, "") << name;
    EXPECT_EQ(manifest.default_group->permissions.size(), e.default_members) << name;
    EXPECT_FALSE(manifest.global_scope_schema) << name;
    for (const auto& [id, def] : manifest.permissions) EXPECT_EQ(id, def.identifier);
    (name == "core" || name.starts_with("core:") ? core_definitions : plugin_definitions) += manifest.permissions.size();
  }
  EXPECT_EQ(core_definitions, 326u);
  EXPECT_EQ(plugin_definitions, 263u);
}

// Each core definition allows or denies exactly one command and carries nothing else.
TEST(Catalogue, CoreDefinitionsArePlainCommandPairs) {
  size_t commands = 0;
  for (const auto& [name, manifest] : catalogue()) {
    if (!name.starts_with("core:")) continue;
    for (const auto& [id, def] : manifest.permissions) {
      EXPECT_EQ(def.commands_allow.size() + def.commands_deny.size(), 1u) << name << ":" << id;
      EXPECT_FALSE(def.scope_allow || def.scope_deny || def.description || def.platforms || def.version)
          << name << ":" << id;
      const bool allow = id.starts_with("allow-");
      const std::string command = allow ? def.commands_allow.at(0) : def.commands_deny.at(0);
      std::string dashed = command;
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
      commands += allow;
    }
    for (const std::string& member : manifest.default_group->permissions) {
      EXPECT_TRUE(member.starts_with("allow-")) << name << ": " << member;
    }
  }
  EXPECT_EQ(commands, 163u);
}

// Commands that the grants reach, per service, in ascending order; "*" marks two grant entries.
const std::map<std::string, std::vector<std::string>> kGranted = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "toolkit_version", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"deep-link", {"get_current*", "register"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel*", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted*", "list_channels", "notify", "permission_state",
                      "register_action_types*", "register_listener*", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url*", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"positioner", {"move_window", "move_window_constrained", "set_tray_icon_state"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
               "save", "set", "values"}},
    {"tray", {"get_by_id", "new*", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"create_webview", "get_all_webviews", "internal_toggle_devtools", "webview_position",
                 "webview_size"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
    {"window", {"activity_name*", "available_monitors*", "close", "create", "current_monitor*", "cursor_position*",
                "get_all_windows*", "hide", "inner_position*", "inner_size*", "internal_toggle_maximize*",
                "is_always_on_top*", "is_closable*", "is_decorated*", "is_enabled*", "is_focused*", "is_fullscreen*",
                "is_maximizable*", "is_maximized*", "is_minimizable*", "is_minimized*", "is_resizable*",
                "is_visible*", "minimize", "monitor_from_point*", "outer_position*", "outer_size*",
                "primary_monitor*", "scale_factor*", "scene_identifier*", "set_always_on_top", "set_focus", "show",
                "start_dragging", "theme*", "title*", "toggle_maximize"}},
};

TEST(ResolvedSet, GrantsExactlyTheListedCommandsWithTheirEntryCounts) {
  std::map<std::string, size_t> expected;  // key -> entries
  for (const auto& [service, commands] : kGranted) {
    for (std::string c : commands) {
      const bool twice = c.ends_with('*');
      if (twice) c.pop_back();
      expected["plugin:" + service + "|" + c] = twice ? 2 : 1;
    }
  }
  std::map<std::string, size_t> actual;
  size_t entries = 0, doubles = 0;
  for (const auto& [key, list] : resolved().allowed_commands) {
    actual[key] = list.size();
    entries += list.size();
    doubles += list.size() == 2;
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(resolved().allowed_commands.size(), 159u);
  EXPECT_EQ(entries, 194u);
  EXPECT_EQ(doubles, 35u);
}

TEST(ResolvedSet, EveryEntryIsLocalToTheTwoWindowsAndOnlyTheFileWriteHasAScope) {
  for (const auto& [key, list] : resolved().allowed_commands) {
    for (const shell::GrantEntry& e : list) {
      EXPECT_TRUE(e.local) << key;
      EXPECT_EQ(e.windows, (std::vector<std::string>{"main", "tray-window"})) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      if (key == "plugin:fs|write_text_file") {
        EXPECT_EQ(e.scope_id, 1u);
      } else {
        EXPECT_FALSE(e.scope_id) << key;
      }
    }
    if (list.size() == 2) {
      EXPECT_EQ(list[0], list[1]) << key;
    }
  }
  EXPECT_TRUE(resolved().denied_commands.empty());
  EXPECT_FALSE(resolved().has_app_manifest);
}

TEST(ResolvedSet, ScopeStores) {
  ASSERT_EQ(resolved().command_scopes.size(), 1u);
  const shell::Scope& download = resolved().command_scopes.at(1);
  EXPECT_EQ(download.allow, std::vector<nlohmann::json>{nlohmann::json({{"path", "$DOWNLOAD/*"}})});
  EXPECT_TRUE(download.deny.empty());

  ASSERT_EQ(resolved().global_scopes.size(), 1u);
  const shell::Scope& opener = resolved().global_scopes.at("opener");
  std::vector<nlohmann::json> urls;
  for (int twice = 0; twice < 2; ++twice) {
    for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.push_back({{"url", u}});
  }
  EXPECT_EQ(opener.allow, urls);
  EXPECT_TRUE(opener.deny.empty());
}

TEST(ResolvedSet, UngrantedCoreCommandsAreAbsent) {
  std::vector<std::string> absent;
  for (const auto& [name, manifest] : catalogue()) {
    if (!name.starts_with("core:")) continue;
    for (const auto& [id, def] : manifest.permissions) {
      if (def.commands_allow.empty()) continue;
      const std::string key = "plugin:" + name.substr(5) + "|" + def.commands_allow[0];
      if (!resolved().allowed_commands.contains(key)) absent.push_back(key);
    }
  }
  EXPECT_EQ(absent.size(), 61u);
  for (const char* key : {"plugin:window|center", "plugin:webview|print", "plugin:app|app_hide",
                          "plugin:window|set_size", "plugin:window|destroy", "plugin:app|default_window_icon"}) {
    EXPECT_NE(std::find(absent.begin(), absent.end(), key), absent.end()) << key;
  }
}

std::set<std::string> allowed_by(std::string_view full_identifier, bool* has_scope = nullptr,
                                 size_t* denied = nullptr) {
  auto reached = shell::expand_permission(catalogue(), full_identifier);
  EXPECT_TRUE(reached) << reached.error();
  std::set<std::string> commands;
  if (has_scope) *has_scope = false;
  if (denied) *denied = 0;
  for (const auto& r : reached.value_or(std::vector<shell::ReachedPermission>{})) {
    commands.insert(r.definition->commands_allow.begin(), r.definition->commands_allow.end());
    if (has_scope) *has_scope = *has_scope || r.definition->scope_allow || r.definition->scope_deny;
    if (denied) *denied += r.definition->commands_deny.size();
  }
  return commands;
}

TEST(Expansion, GroupsStandForTheirMembersInTurn) {
  auto core_default = shell::expand_permission(catalogue(), "core:default");
  ASSERT_TRUE(core_default);
  std::set<std::string> keys;
  for (const auto& r : *core_default) {
    EXPECT_TRUE(r.definition->identifier.starts_with("allow-")) << r.definition->identifier;
    keys.insert(std::string(shell::manifest_service(r.manifest)) + "|" + r.definition->commands_allow.at(0));
  }
  EXPECT_EQ(core_default->size(), 92u);  // 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28
  EXPECT_EQ(keys.size(), 92u);

  const std::set<std::string> os = allowed_by("os:default");
  EXPECT_EQ(os.size(), 7u);
  EXPECT_FALSE(os.contains("hostname"));

  EXPECT_EQ(allowed_by("fs:allow-write-file"), (std::set<std::string>{"write_file", "open", "write"}));
  size_t denied = 0;
  EXPECT_TRUE(allowed_by("fs:deny-write-file", nullptr, &denied).empty());
  EXPECT_EQ(denied, 1u);
  EXPECT_EQ(catalogue().at("fs").permissions.at("deny-write-file").commands_deny,
            std::vector<std::string>{"write_file"});
  EXPECT_EQ(allowed_by("fs:allow-read-text-file-lines"),
            (std::set<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(catalogue().at("fs").permissions.at("deny-read-text-file-lines").commands_deny,
            std::vector<std::string>{"read_text_file_lines"});

  // Two list entries name definitions rather than commands; no fs command has those names.
  bool scope = true;
  std::set<std::string> fs_default = allowed_by("fs:default", &scope, &denied);
  fs_default.erase("scope-app-index");
  fs_default.erase("scope-app-recursive");
  EXPECT_EQ(fs_default, (std::set<std::string>{"mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                               "read_text_file_lines_next", "exists"}));
  EXPECT_FALSE(scope);
  EXPECT_EQ(denied, 0u);

  EXPECT_TRUE(allowed_by("opener:allow-default-urls").empty());
}

TEST(Expansion, DirectoryScopesOfTheFileSystem) {
  const auto& fs = catalogue().at("fs");
  auto paths = [&](const char* id) {
    std::vector<std::string> out;
    for (const auto& e : fs.permissions.at(id).scope_allow.value()) out.push_back(e.at("path").get<std::string>());
    return out;
  };
  EXPECT_EQ(paths("scope-download"), (std::vector<std::string>{"$DOWNLOAD", "$DOWNLOAD/*"}));
  EXPECT_EQ(paths("scope-download-index"), std::vector<std::string>{"$DOWNLOAD"});
  EXPECT_EQ(paths("scope-download-recursive"), (std::vector<std::string>{"$DOWNLOAD", "$DOWNLOAD/**"}));
  EXPECT_EQ(paths("scope-app").size(), 10u);
  EXPECT_EQ(paths("scope-app").at(2), "$APPDATA");
  EXPECT_EQ(paths("scope-app-index").size(), 5u);
  EXPECT_EQ(paths("scope-app-recursive").size(), 10u);
  EXPECT_EQ(fs.permission_sets.at("allow-download-write").permissions,
            (std::vector<std::string>{"write-all", "scope-download"}));
  EXPECT_EQ(fs.permission_sets.at("allow-video-meta-recursive").permissions,
            (std::vector<std::string>{"read-meta", "scope-video-recursive"}));
  EXPECT_EQ(fs.permission_sets.at("deny-default").permissions,
            (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));
  // "$DOWNLOAD/*" stands only in scope-download.
  size_t holders = 0;
  for (const auto& [id, def] : fs.permissions) {
    for (const auto& e : def.scope_allow.value_or(std::vector<nlohmann::json>{})) {
      holders += e.at("path") == "$DOWNLOAD/*";
    }
  }
  EXPECT_EQ(holders, 1u);
  size_t scope_definitions = 0;
  for (const auto& [id, def] : fs.permissions) scope_definitions += id.starts_with("scope-") && def.scope_allow;
  EXPECT_EQ(scope_definitions, 75u);
}

// The same identifier in different manifests names different definitions and commands.
TEST(Expansion, FullIdentifiersTellManifestsApart) {
  EXPECT_EQ(allowed_by("core:resources:allow-close"), std::set<std::string>{"close"});
  EXPECT_EQ(allowed_by("core:window:allow-close"), std::set<std::string>{"close"});
  EXPECT_TRUE(resolved().allowed_commands.contains("plugin:resources|close"));
  EXPECT_TRUE(resolved().allowed_commands.contains("plugin:window|close"));
  EXPECT_FALSE(shell::expand_permission(catalogue(), "allow-close"));
  EXPECT_FALSE(shell::expand_permission(catalogue(), "core:window:allow-nothing"));
}

}  // namespace
