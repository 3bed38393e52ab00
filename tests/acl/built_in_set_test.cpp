// The program's permission set as the shell's bridge consults it: the page's origin is decided
// by the local-page rule against the built-in frontend URL, then the access check runs.

#include <gtest/gtest.h>

#include <string>

#include "brindlewick/config/app_context.hpp"
#include "shell/url.hpp"

namespace {

const shell::AppContext& context() {
  static const shell::AppContext built = std::move(brindlewick::config::build_app_context()).value();
  return built;
}

// What a page in `window` (web view `webview`) at `page_url` gets for `command`: the grant
// entries, or the refusal text.
struct Answer {
  std::optional<std::vector<shell::GrantEntry>> entries;
  std::string refusal;
};

Answer call(const std::string& command, const std::string& page_url, const std::string& window,
            const std::string& webview = "") {
  auto frontend = shell::Url::parse(context().config.frontend_url);
  auto page = shell::Url::parse(page_url);
  EXPECT_TRUE(frontend && page) << page_url;
  const bool local = frontend && page && shell::is_local_page(*page, *frontend, {});
  Answer a;
  a.entries = context().permissions->resolve_access(command, window, webview.empty() ? window : webview,
                                                    shell::PageOrigin{local, page_url});
  if (!a.entries) a.refusal = shell::acl_refusal(command);
  return a;
}

const std::string kOrigin = context().config.frontend_url;  // "https://" + host + "/"

TEST(BuiltInSet, PagesOfTheFrontendOriginInBothWindows) {
  for (const char* window : {"main", "tray-window"}) {
    for (const std::string& page : {kOrigin, kOrigin + "tray", kOrigin + "space-7/tray?x=1#y"}) {
      const Answer a = call("plugin:window|close", page, window);
      ASSERT_TRUE(a.entries) << window << " " << page;
      EXPECT_EQ(a.entries->size(), 1u);
    }
  }
}

TEST(BuiltInSet, UngrantedCommandIsRefusedWithTheExactText) {
  const Answer a = call("plugin:fs|read_text_file", kOrigin, "main");
  EXPECT_FALSE(a.entries);
  EXPECT_EQ(a.refusal, "Command plugin:fs|read_text_file not allowed by ACL");
  for (const char* command : {"plugin:window|center", "plugin:webview|print", "plugin:app|app_hide",
                              "plugin:os|hostname", "plugin:log|log", "plugin:fs|write_file",
                              "plugin:deep-link|unregister", "plugin:opener|open_path"}) {
    EXPECT_FALSE(call(command, kOrigin, "main").entries) << command;
  }
}

TEST(BuiltInSet, RemotePagesAreRefusedWhateverTheCommand) {
  auto frontend = shell::Url::parse(kOrigin).value();
  const std::string host(*frontend.host());
  const std::string port = frontend.port() ? ":" + std::to_string(*frontend.port()) : "";
  const std::string other_port = frontend.port() ? ":" + std::to_string(*frontend.port() + 1) : ":8443";
  for (const std::string& page : {"http://" + host + port + "/", "https://" + host + other_port + "/",
                                  "https://evil." + host + port + "/", "https://" + host + ".evil.example/",
                                  "https://" + host + port + "@evil.example/", std::string("https://elsewhere.example/")}) {
    for (const char* command : {"plugin:window|close", "plugin:event|emit", "plugin:store|get"}) {
      const Answer a = call(command, page, "main");
      EXPECT_FALSE(a.entries) << page << " " << command;
      EXPECT_EQ(a.refusal, std::string("Command ") + command + " not allowed by ACL");
    }
  }
}

TEST(BuiltInSet, OtherWindowsGetNothing) {
  for (const char* window : {"created-by-page", "Main", "tray", "main-2", ""}) {
    EXPECT_FALSE(call("plugin:window|close", kOrigin, window).entries) << window;
    EXPECT_FALSE(call("plugin:event|emit", kOrigin, window).entries) << window;
  }
}

TEST(BuiltInSet, KeysAreExactTexts) {
  for (const char* command : {"plugin:window|Close", "PLUGIN:window|close", "plugin:Window|close",
                              "plugin:window|close ", " plugin:window|close", "plugin:window", "plugin:window|",
                              "plugin:windowclose", "plugin:window|close|extra", "window|close", "close"}) {
    const Answer a = call(command, kOrigin, "main");
    EXPECT_FALSE(a.entries) << '"' << command << '"';
    EXPECT_EQ(a.refusal, std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST(BuiltInSet, AWebViewOfItsOwnInsideMainPassesThroughTheWindowPattern) {
  EXPECT_TRUE(call("plugin:window|is_visible", kOrigin, "main", "added-preview").entries);
  EXPECT_FALSE(call("plugin:window|is_visible", kOrigin, "created-by-page", "main").entries);
}

TEST(BuiltInSet, DoubleGrantsAnswerWithTwoEqualEntries) {
  const Answer a = call("plugin:window|is_visible", kOrigin, "tray-window");
  ASSERT_TRUE(a.entries);
  ASSERT_EQ(a.entries->size(), 2u);
  EXPECT_EQ((*a.entries)[0], (*a.entries)[1]);
}

// The file-system service's view of a granted write, and the opener's.
struct PathPattern {
  std::string path;
  static shell::Result<PathPattern> from_scope_entry(const nlohmann::json& e) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) return shell::make_error("no path: " + e.dump());
    return PathPattern{e["path"].get<std::string>()};
  }
};
struct UrlPattern {
  std::string url;
  static shell::Result<UrlPattern> from_scope_entry(const nlohmann::json& e) {
    if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) return shell::make_error("no url: " + e.dump());
    return UrlPattern{e["url"].get<std::string>()};
  }
};

TEST(BuiltInSet, ScopesOfTheFileWriteAndTheOpener) {
  const Answer write = call("plugin:fs|write_text_file", kOrigin, "main");
  ASSERT_TRUE(write.entries);
  auto fs = context().permissions->scope_for_call<PathPattern>("fs", *write.entries);
  ASSERT_TRUE(fs) << fs.error();
  ASSERT_EQ(fs->allow.size(), 1u);
  EXPECT_EQ(fs->allow[0].path, "$DOWNLOAD/*");
  EXPECT_TRUE(fs->deny.empty());

  const Answer open = call("plugin:opener|open_url", kOrigin, "main");
  ASSERT_TRUE(open.entries);
  auto opener = context().permissions->scope_for_call<UrlPattern>("opener", *open.entries);
  ASSERT_TRUE(opener) << opener.error();
  std::vector<std::string> urls;
  for (const auto& u : opener->allow) urls.push_back(u.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*", "mailto:*", "tel:*",
                                            "http://*", "https://*"}));
  // The opener's entries are not paths.
  auto wrong = context().permissions->global_scope<PathPattern>("opener");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("error deserializing scope: "));
}

}  // namespace
