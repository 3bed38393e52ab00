// The access check and the scopes of the runtime permission authority, on hand-made sets.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/acl.hpp"

namespace {

using shell::GrantEntry;
using shell::PageOrigin;

const PageOrigin kLocal{true, "https://app.example/"};

GrantEntry local_entry(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                       std::optional<uint64_t> scope = std::nullopt) {
  return GrantEntry{true, "", std::move(windows), std::move(webviews), scope};
}

std::shared_ptr<shell::PermissionAuthority> authority(shell::ResolvedPermissions set) {
  auto created = shell::PermissionAuthority::create({}, std::move(set));
  EXPECT_TRUE(created) << created.error();
  return created ? created.value() : nullptr;
}

TEST(Authority, WindowAndWebViewPatterns) {
  shell::ResolvedPermissions set;
  set.allowed_commands["plugin:svc|exact"] = {local_entry({"main"})};
  set.allowed_commands["plugin:svc|glob"] = {local_entry({"tray-*"})};
  set.allowed_commands["plugin:svc|webview"] = {local_entry({}, {"preview-?"})};
  auto a = authority(std::move(set));
  ASSERT_TRUE(a);
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:svc|exact", "main", "main", true},
      {"plugin:svc|exact", "main", "child", true},  // a web view of its own inside "main"
      {"plugin:svc|exact", "Main", "Main", false},
      {"plugin:svc|exact", "other", "main", false},  // only web-view patterns look at the web view
      {"plugin:svc|glob", "tray-window", "tray-window", true},
      {"plugin:svc|glob", "tray", "tray", false},
      {"plugin:svc|webview", "main", "preview-1", true},
      {"plugin:svc|webview", "preview-1", "main", false},
      {"plugin:svc|missing", "main", "main", false},
  };
  for (const Case& c : cases) {
    const auto entries = a->resolve_access(c.command, c.window, c.webview, kLocal);
    EXPECT_EQ(entries.has_value(), c.allowed) << c.command << " " << c.window << "/" << c.webview;
    EXPECT_EQ(a->is_allowed(c.command, c.window, c.webview, kLocal), c.allowed) << c.command;
  }
}

TEST(Authority, OriginConditions) {
  shell::ResolvedPermissions set;
  set.allowed_commands["plugin:svc|local"] = {local_entry({"*"})};
  set.allowed_commands["plugin:svc|remote"] = {GrantEntry{false, "https://partner.example/*", {"*"}, {}, {}}};
  auto a = authority(std::move(set));
  ASSERT_TRUE(a);
  const PageOrigin partner{false, "https://partner.example/page"};
  const PageOrigin stranger{false, "https://stranger.example/page"};
  EXPECT_TRUE(a->resolve_access("plugin:svc|local", "w", "w", kLocal));
  EXPECT_FALSE(a->resolve_access("plugin:svc|local", "w", "w", partner));
  EXPECT_TRUE(a->resolve_access("plugin:svc|remote", "w", "w", partner));
  EXPECT_FALSE(a->resolve_access("plugin:svc|remote", "w", "w", stranger));
  EXPECT_FALSE(a->resolve_access("plugin:svc|remote", "w", "w", kLocal));
}

TEST(Authority, ReturnsTheFittingEntriesInTableOrder) {
  shell::ResolvedPermissions set;
  set.allowed_commands["plugin:svc|cmd"] = {local_entry({"main"}, {}, 7), local_entry({"other"}), local_entry({"main"})};
  set.command_scopes[7] = shell::Scope{{"x"}, {}};
  auto a = authority(std::move(set));
  ASSERT_TRUE(a);
  const auto entries = a->resolve_access("plugin:svc|cmd", "main", "main", kLocal);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].scope_id, 7u);
  EXPECT_FALSE((*entries)[1].scope_id);
}

TEST(Authority, AFittingDeniedEntryRefusesTheCommand) {
  shell::ResolvedPermissions set;
  set.allowed_commands["plugin:svc|cmd"] = {local_entry({"*"})};
  set.denied_commands["plugin:svc|cmd"] = {local_entry({"tray-window"})};
  auto a = authority(std::move(set));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->resolve_access("plugin:svc|cmd", "main", "main", kLocal));
  EXPECT_FALSE(a->resolve_access("plugin:svc|cmd", "tray-window", "tray-window", kLocal));
  EXPECT_FALSE(a->is_allowed("plugin:svc|cmd", "tray-window", "tray-window", kLocal));
}

TEST(Authority, RefusesToStartWithABrokenPatternOrAMissingScope) {
  {
    shell::ResolvedPermissions set;
    set.allowed_commands["plugin:svc|cmd"] = {local_entry({"[main"})};
    auto created = shell::PermissionAuthority::create({}, std::move(set));
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find("window pattern of plugin:svc|cmd"), std::string::npos) << created.error();
  }
  {
    shell::ResolvedPermissions set;
    set.allowed_commands["plugin:svc|cmd"] = {local_entry({"main"}, {}, 3)};
    auto created = shell::PermissionAuthority::create({}, std::move(set));
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find("scope id 3"), std::string::npos) << created.error();
  }
}

// A service's own kind of scope entry; counts conversions to show the cache.
struct PathEntry {
  std::string path;
  static std::atomic<int> conversions;
  static shell::Result<PathEntry> from_scope_entry(const nlohmann::json& entry) {
    ++conversions;
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
      return shell::make_error("expected an object with a text \"path\", got " + entry.dump());
    }
    return PathEntry{entry["path"].get<std::string>()};
  }
};
std::atomic<int> PathEntry::conversions{0};

struct OtherEntry {
  static shell::Result<OtherEntry> from_scope_entry(const nlohmann::json&) { return OtherEntry{}; }
};

std::vector<std::string> paths(const std::vector<PathEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

TEST(Authority, ScopeOfACallJoinsCommandScopesWithTheGlobalScope) {
  shell::ResolvedPermissions set;
  set.allowed_commands["plugin:fs|write"] = {local_entry({"main"}, {}, 1), local_entry({"main"}),
                                             local_entry({"main"}, {}, 2)};
  set.command_scopes[1] = shell::Scope{{{{"path", "/a/*"}}}, {{{"path", "/a/secret"}}}};
  set.command_scopes[2] = shell::Scope{{{{"path", "/b/*"}}}, {}};
  set.global_scopes["fs"] = shell::Scope{{{{"path", "/global/*"}}}, {{{"path", "/global/no"}}}};
  auto a = authority(std::move(set));
  ASSERT_TRUE(a);
  const auto entries = a->resolve_access("plugin:fs|write", "main", "main", kLocal);
  ASSERT_TRUE(entries);

  PathEntry::conversions = 0;
  auto scope = a->scope_for_call<PathEntry>("fs", *entries);
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_EQ(paths(scope->allow), (std::vector<std::string>{"/a/*", "/b/*", "/global/*"}));
  EXPECT_EQ(paths(scope->deny), (std::vector<std::string>{"/a/secret", "/global/no"}));
  EXPECT_EQ(PathEntry::conversions, 5);
  // Converted once for the run.
  ASSERT_TRUE(a->scope_for_call<PathEntry>("fs", *entries));
  EXPECT_EQ(PathEntry::conversions, 5);

  auto none = a->scope_for_call<PathEntry>("other-service", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->allow.empty() && none->deny.empty());
  // Each kind of entry has its own cache.
  EXPECT_TRUE(a->global_scope<OtherEntry>("fs"));
}

TEST(Authority, AScopeEntryOfAnotherKindFailsTheCall) {
  shell::ResolvedPermissions set;
  set.allowed_commands["plugin:fs|write"] = {local_entry({"main"}, {}, 1)};
  set.command_scopes[1] = shell::Scope{{{{"url", "https://*"}}}, {}};
  auto a = authority(std::move(set));
  ASSERT_TRUE(a);
  const auto entries = a->resolve_access("plugin:fs|write", "main", "main", kLocal);
  ASSERT_TRUE(entries);
  auto scope = a->scope_for_call<PathEntry>("fs", *entries);
  ASSERT_FALSE(scope);
  EXPECT_TRUE(scope.error().starts_with("error deserializing scope: ")) << scope.error();
}

TEST(Authority, ChecksAndScopeQueriesFromManyThreads) {
  shell::ResolvedPermissions set;
  set.allowed_commands["plugin:fs|write"] = {local_entry({"main"}, {}, 1)};
  set.command_scopes[1] = shell::Scope{{{{"path", "/a/*"}}}, {}};
  auto a = authority(std::move(set));
  ASSERT_TRUE(a);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto entries = a->resolve_access("plugin:fs|write", "main", "main", kLocal);
        if (!entries) {
          ++failures;
          continue;
        }
        auto scope = a->scope_for_call<PathEntry>("fs", *entries);
        if (!scope || scope->allow.size() != 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

// Resolution of capabilities against a small catalogue.
shell::PermissionCatalogue small_catalogue() {
  shell::PermissionCatalogue catalogue;
  shell::PermissionManifest fs;
  fs.permissions["allow-write"] = {"allow-write", {"write"}, {}, {}, {}, {}, {}, {}};
  fs.permissions["deny-write"] = {"deny-write", {}, {"write"}, {}, {}, {}, {}, {}};
  fs.permissions["scope-home"] = {"scope-home", {}, {}, std::vector<nlohmann::json>{{{"path", "$HOME"}}}, {}, {}, {}, {}};
  fs.permissions["allow-read-scoped"] = {
      "allow-read-scoped", {"read"}, {}, std::vector<nlohmann::json>{{{"path", "$DATA/*"}}}, {}, {}, {}, {}};
  fs.permission_sets["write-home"] = {"write-home", "", {"allow-write", "scope-home"}};
  fs.permission_sets["nested"] = {"nested", "", {"write-home", "allow-read-scoped"}};
  fs.permission_sets["loop"] = {"loop", "", {"allow-write", "loop"}};
  fs.default_group = shell::PermissionGroup{"default", "", {"nested"}};
  catalogue["fs"] = fs;
  shell::PermissionManifest core_window;
  core_window.permissions["allow-close"] = {"allow-close", {"close"}, {}, {}, {}, {}, {}, {}};
  core_window.default_group = shell::PermissionGroup{"default", "", {"allow-close"}};
  catalogue["core:window"] = core_window;
  shell::PermissionManifest core;
  core.default_group = shell::PermissionGroup{"default", "", {"core:window:default", "fs:allow-write"}};
  catalogue["core"] = core;
  return catalogue;
}

TEST(Resolution, GroupsExpandInOrderAndEveryGrantGivesItsEntries) {
  shell::Capability cap;
  cap.identifier = "c";
  cap.windows = {"main"};
  cap.permissions = {{"core:default", {}}, {"fs:default", {}}, {"fs:allow-write", {{{{"path", "$TMP/*"}}}, {}}}};
  auto resolved = shell::resolve_capabilities(small_catalogue(), std::span(&cap, 1));
  ASSERT_TRUE(resolved) << resolved.error();
  const auto& allowed = resolved->allowed_commands;
  ASSERT_EQ(allowed.size(), 3u);
  EXPECT_EQ(allowed.at("plugin:window|close").size(), 1u);
  // core:default, fs:default (through two groups), and the grant with its own scope.
  const auto& write = allowed.at("plugin:fs|write");
  ASSERT_EQ(write.size(), 3u);
  EXPECT_FALSE(write[0].scope_id);
  EXPECT_FALSE(write[1].scope_id);
  ASSERT_TRUE(write[2].scope_id);
  // A definition with commands and its own scope, reached first, has id 1; the grant's scope id 2.
  ASSERT_EQ(allowed.at("plugin:fs|read").size(), 1u);
  EXPECT_EQ(allowed.at("plugin:fs|read")[0].scope_id, 1u);
  EXPECT_EQ(*write[2].scope_id, 2u);
  const std::vector<nlohmann::json> tmp = {{{"path", "$TMP/*"}}};
  EXPECT_EQ(resolved->command_scopes.at(2).allow, tmp);
  // A scope-only definition adds to its service's global scope.
  const std::vector<nlohmann::json> home = {{{"path", "$HOME"}}};
  EXPECT_EQ(resolved->global_scopes.at("fs").allow, home);
  EXPECT_TRUE(resolved->denied_commands.empty());
}

TEST(Resolution, RefusesWhatTheCatalogueDoesNotDefine) {
  for (const char* id : {"fs:allow-nothing", "nowhere:default", "allow-write", "fs:loop"}) {
    shell::Capability cap;
    cap.identifier = "c";
    cap.windows = {"main"};
    cap.permissions = {{id, {}}};
    auto resolved = shell::resolve_capabilities(small_catalogue(), std::span(&cap, 1));
    EXPECT_FALSE(resolved) << id;
    if (!resolved) {
      EXPECT_NE(resolved.error().find("capability \"c\""), std::string::npos) << resolved.error();
    }
  }
}

TEST(Resolution, DenyDefinitionsFillTheDeniedTable) {
  shell::Capability cap;
  cap.identifier = "c";
  cap.windows = {"main"};
  cap.permissions = {{"fs:deny-write", {}}};
  auto resolved = shell::resolve_capabilities(small_catalogue(), std::span(&cap, 1));
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->allowed_commands.empty());
  EXPECT_EQ(resolved->denied_commands.at("plugin:fs|write").size(), 1u);
}

}  // namespace
