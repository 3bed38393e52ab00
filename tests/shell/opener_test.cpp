// The opener service: its URL scope, what it starts, and the page-link script.

#include <gtest/gtest.h>

#include <sys/stat.h>


#include "service_fixture.hpp"
#include "shell/services/opener.hpp"
#include "shell/spawn.hpp"

namespace shell {
namespace {

using testing::RunningApp;
using testing::ScratchHome;
using testing::service_context;

TypedScope<OpenerScopeEntry> default_urls() {
  TypedScope<OpenerScopeEntry> scope;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    scope.allow.push_back(*OpenerScopeEntry::from_scope_entry({{"url", pattern}}));
  }
  return scope;
}

TEST(OpenerScope, TheDefaultPatternsAllowOnlyWebMailAndPhoneLinksForTheDefaultHandler) {
  struct Case {
    const char* url;
    std::optional<std::string> app;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/a/b?c#d", std::nullopt, true},
      {"http://example.org", std::nullopt, true},
      {"mailto:someone@example.org", std::nullopt, true},
      {"tel:+431234", std::nullopt, true},
      {"file:///etc/passwd", std::nullopt, false},
      {"smb://server/share", std::nullopt, false},
      {"HTTP://EXAMPLE.ORG/", std::nullopt, false},  // case-sensitive
      {"javascript:alert(1)", std::nullopt, false},
      {" https://example.org/", std::nullopt, false},  // the whole text
      {"https:/example.org", std::nullopt, false},
      {"https://example.org/", "firefox", false},  // no entry names an application
  };
  auto scope = default_urls();
  for (const auto& c : cases) EXPECT_EQ(opener_allows(scope, c.url, c.app), c.allowed) << c.url;
}

TEST(OpenerScope, EntriesNamingAnApplicationAndDenyEntries) {
  TypedScope<OpenerScopeEntry> scope;
  scope.allow.push_back(*OpenerScopeEntry::from_scope_entry({{"url", "https://*"}, {"app", "firefox"}}));
  scope.allow.push_back(*OpenerScopeEntry::from_scope_entry({{"url", "mailto:*"}, {"app", true}}));
  scope.deny.push_back(*OpenerScopeEntry::from_scope_entry({{"url", "https://blocked.example/*"}}));
  EXPECT_TRUE(opener_allows(scope, "https://example.org/", std::string("firefox")));
  EXPECT_FALSE(opener_allows(scope, "https://example.org/", std::string("chromium")));
  EXPECT_FALSE(opener_allows(scope, "https://example.org/", std::nullopt));
  EXPECT_TRUE(opener_allows(scope, "mailto:a@b", std::string("thunderbird")));
  EXPECT_FALSE(opener_allows(scope, "https://blocked.example/x", std::string("firefox")));
  EXPECT_FALSE(OpenerScopeEntry::from_scope_entry({{"url", 5}}).ok());
  EXPECT_FALSE(OpenerScopeEntry::from_scope_entry({{"url", "x"}, {"app", 5}}).ok());
}

// A stand-in opener that appends its arguments to a file.
std::filesystem::path fake_opener(const ScratchHome& home) {
  auto script = home.root / "fake-open";
  ScratchHome::write(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (home.root / "opened").string() + "\"\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(OpenerService, OpensAllowedUrlsWithTheOpenerAndRefusesTheRest) {
  ScratchHome home;
  Builder builder;
  builder.service(std::make_unique<OpenerService>(OpenerOptions{true, fake_opener(home).string()}));
  RunningApp app(std::move(builder), service_context({"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));

  auto answer = app.backend->invoke_and_wait("main", "plugin:opener|open_url",
                                             nlohmann::json{{"url", "https://example.org/a b"}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(ScratchHome::read(home.root / "opened"), "https://example.org/a b\n");

  const std::pair<nlohmann::json, std::string> refused[] = {
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {{{"url", "https://example.org/"}, {"with", "sh"}}, "Not allowed to open url https://example.org/ with sh"},
      {{{"url", 5}}, "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {nlohmann::json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
  };
  for (const auto& [args, text] : refused) {
    answer = app.backend->invoke_and_wait("main", "plugin:opener|open_url", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.value, text);
  }
  EXPECT_EQ(ScratchHome::read(home.root / "opened"), "https://example.org/a b\n");

  // Without a file manager on a session bus, the folder that holds the item is opened.
  auto item = home.downloads() / "report.txt";
  ScratchHome::write(item, "x");
  answer = app.backend->invoke_and_wait("main", "plugin:opener|reveal_item_in_dir", nlohmann::json{{"path", item}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(ScratchHome::read(home.root / "opened"), "https://example.org/a b\n" + home.downloads().string() + "\n");
  answer = app.backend->invoke_and_wait("main", "plugin:opener|reveal_item_in_dir",
                                        nlohmann::json{{"path", (home.root / "missing").string()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Failed to reveal " + (home.root / "missing").string() + ": No such file or directory");
  answer = app.backend->invoke_and_wait("main", "plugin:opener|reveal_item_in_dir", nlohmann::json{{"path", "rel"}});
  EXPECT_EQ(answer.value, "Failed to reveal rel: the path is not absolute");
}

TEST(OpenerService, AnOpenerThatFailsIsReported) {
  ScratchHome home;
  Builder builder;
  builder.service(std::make_unique<OpenerService>(OpenerOptions{false, "false"}));
  RunningApp app(std::move(builder), service_context({"plugin:opener|open_url"}));
  auto answer = app.backend->invoke_and_wait("main", "plugin:opener|open_url", nlohmann::json{{"url", "tel:1"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Failed to open url: false exited with status 1");
}

TEST(OpenerService, TheOpenerIsFoundOnlyInAbsoluteFoldersOfThePath) {
  ScratchHome home;
  // A program of that name in the working folder, which an empty PATH entry would name.
  auto script = home.root / "xdg-open-here";
  ScratchHome::write(script, "#!/bin/sh\ntouch \"" + (home.root / "ran").string() + "\"\n");
  ::chmod(script.c_str(), 0755);
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(home.root);
  ::setenv("PATH", (":.:" + saved).c_str(), 1);
  auto status = spawn_program("xdg-open-here", {"https://example.org/"}, SpawnOptions{});
  ::setenv("PATH", saved.c_str(), 1);
  std::filesystem::current_path(old_cwd);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "xdg-open-here: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(home.root / "ran"));
}

TEST(OpenerService, TheLinkScriptComesOnlyWithItsSetting) {
  EXPECT_TRUE(OpenerService(OpenerOptions{false}).page_script().empty());
  std::string script = OpenerService(OpenerOptions{true}).page_script();
  EXPECT_NE(script.find("plugin:opener|open_url"), std::string::npos);
  EXPECT_NE(script.find("composedPath"), std::string::npos);
}

}  // namespace
}  // namespace shell
