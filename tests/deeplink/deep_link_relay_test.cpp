// The deep-link relay, as the pages see it: the events that an opened URL gives them.

#include <gtest/gtest.h>

#include "commands/deep_link_relay.hpp"
#include "test_app.hpp"

namespace {

using deeplink_test::TestApp;

nlohmann::json urls(std::initializer_list<const char*> texts) {
  nlohmann::json list = nlohmann::json::array();
  for (const char* t : texts) list.push_back(t);
  return list;
}

// The pages of both windows listen for the relay's two events.
class DeepLinkRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* label : {"main", "tray-window"}) {
      ASSERT_EQ(app.page_listen(label, "deep-link-auth", 1), 1u);
      ASSERT_EQ(app.page_listen(label, "navigate-to", 2), 2u);
    }
  }

  // Opens URLs as the deep-link service does: an emission of "deep-link://new-url" on the
  // main thread.
  void deliver(const std::string& payload) {
    app.backend->on_main([&] { ASSERT_TRUE(app.app.emit("deep-link://new-url", payload).ok()); });
  }

  // The relay's events in the order the main page received them: name and payload.
  std::vector<std::pair<std::string, std::string>> main_events() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : app.backend->page_log("main")) {
      if (r.kind == shell::headless::PageRecord::Kind::Event && (r.name == "deep-link-auth" || r.name == "navigate-to")) {
        out.emplace_back(r.name, r.payload);
      }
    }
    return out;
  }

  TestApp app;
};

TEST_F(DeepLinkRelay, BuildsTheInAppPathFromHostPathAndQuery) {
  struct Case {
    const char* url;
    const char* path;
  };
  const Case cases[] = {
      {"brindlewick://open", "/open"},
      {"brindlewick://open/", "/open/"},
      {"brindlewick://auth/callback?code=X1&state=Y2", "/auth/callback?code=X1&state=Y2"},
      {"brindlewick:settings", "/settings"},
      {"brindlewick:///x/y", "//x/y"},
      {"brindlewick://Host:99/a%20b?x=1+2#top", "/Host/a%20b?x=1+2"},
      {"brindlewick://h/p?", "/h/p?"},
      // Nothing in the path is decoded; the scheme does not matter.
      {"brindlewick://h/p?code=a+b%2Bc&state=%zz&code=2", "/h/p?code=a+b%2Bc&state=%zz&code=2"},
      {"https://example.org/x?q=%FF", "/example.org/x?q=%FF"},
      {"brindlewick://h/a b?c d", "/h/a%20b?c%20d"},
  };
  for (const auto& c : cases) {
    deliver(urls({c.url}).dump());
    auto events = main_events();
    ASSERT_FALSE(events.empty()) << c.url;
    EXPECT_EQ(events.back(), std::make_pair(std::string("navigate-to"), nlohmann::json(c.path).dump())) << c.url;
  }
}

TEST_F(DeepLinkRelay, SendsTheSignInResultWhenTheQueryHoldsCodeAndState) {
  struct Case {
    const char* name;
    const char* query;
    std::optional<std::pair<std::string, std::string>> auth;  // code, state
  };
  const Case cases[] = {
      {"plain", "code=X&state=Y", {{"X", "Y"}}},
      {"only code", "code=X", std::nullopt},
      {"only state", "state=Y", std::nullopt},
      {"bare names", "code&state", {{"", ""}}},
      {"last occurrence wins", "code=1&state=s&code=2", {{"2", "s"}}},
      {"escaped name", "%63ode=c&state=s", {{"c", "s"}}},
      {"names are case-sensitive", "Code=c&state=s", std::nullopt},
      {"plus and escaped plus", "code=a+b%2Bc&state=s", {{"a b+c", "s"}}},
      {"invalid escapes stay", "code=%zz%4&state=%", {{"%zz%4", "%"}}},
      {"invalid UTF-8 is replaced", "code=%FF%C3&state=%C3%A9", {{"\xEF\xBF\xBD\xEF\xBF\xBD", "\xC3\xA9"}}},
      {"semicolons do not separate", "code=a;state=b", std::nullopt},
      {"empty pairs are skipped", "&&code=a&&state=b&", {{"a", "b"}}},
      {"value with equals", "code=a=b&state==", {{"a=b", "="}}},
      {"empty query", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string url = std::string("brindlewick://auth/callback?") + c.query + "#code=frag&state=frag";
    const size_t before = app.received("main", "deep-link-auth").size();
    deliver(urls({url.c_str()}).dump());
    const auto auths = app.received("main", "deep-link-auth");
    const auto paths = app.received("main", "navigate-to");
    ASSERT_FALSE(paths.empty()) << c.name;
    EXPECT_EQ(paths.back(), nlohmann::json(std::string("/auth/callback?") + c.query).dump()) << c.name;
    if (c.auth) {
      ASSERT_EQ(auths.size(), before + 1) << c.name;
      EXPECT_EQ(auths.back(), "{\"code\":" + nlohmann::json(c.auth->first).dump() + ",\"state\":" +
                                  nlohmann::json(c.auth->second).dump() + "}")
          << c.name;
    } else {
      EXPECT_EQ(auths.size(), before) << c.name;
    }
  }
}

TEST_F(DeepLinkRelay, DropsTheWholeDeliveryOfABadPayload) {
  const char* payloads[] = {
      "[\"brindlewick://ok\", \"not a url\"]",
      "[\"brindlewick://ok\", \"/relative\"]",
      "[\"brindlewick://ok\", 1]",
      "[\"brindlewick://ok\", null]",
      "[[\"brindlewick://ok\"]]",
      "null",
      "{\"url\": \"brindlewick://ok\"}",
      "\"brindlewick://ok\"",
      "[\"brindlewick://ok\"] x",
      "[\"brindlewick://ok\"],",
      "[\"brindlewick://ok\"",
      "\xEF\xBB\xBF[\"brindlewick://ok\"]",
      "[\"brindlewick://ok\xFF\"]",
      "[\"https://exa mple.org/\"]",
      "[]",
      "",
  };
  for (const char* payload : payloads) deliver(payload);
  EXPECT_TRUE(main_events().empty());
  EXPECT_TRUE(app.received("tray-window", "navigate-to").empty());

  // Whitespace around the array is fine.
  deliver(" \t\r\n[\"brindlewick://ok\"] \t\r\n");
  EXPECT_EQ(app.received("main", "navigate-to"), std::vector<std::string>{"\"/ok\""});
}

TEST_F(DeepLinkRelay, RelaysUrlsInOrderToThePagesOfBothWindows) {
  deliver(urls({"brindlewick://auth/callback?code=C&state=S", "brindlewick://open/project/7"}).dump());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"deep-link-auth", "{\"code\":\"C\",\"state\":\"S\"}"},
      {"navigate-to", "\"/auth/callback?code=C&state=S\""},
      {"navigate-to", "\"/open/project/7\""},
  };
  EXPECT_EQ(main_events(), expected);
  EXPECT_EQ(app.received("tray-window", "deep-link-auth"), std::vector<std::string>{expected[0].second});
  EXPECT_EQ(app.received("tray-window", "navigate-to"),
            (std::vector<std::string>{expected[1].second, expected[2].second}));
}

TEST_F(DeepLinkRelay, RunsForAPageEmittingOpenedUrlsToo) {
  auto answer = app.backend->invoke_and_wait(
      "tray-window", "plugin:event|emit",
      nlohmann::json{{"event", "deep-link://new-url"}, {"payload", urls({"brindlewick://from/page"})}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(app.received("main", "navigate-to"), std::vector<std::string>{"\"/from/page\""});
}

TEST(DeepLinkRelayWithoutMain, SendsTheSignInResultButNoNavigation) {
  deeplink_test::Options options;
  options.main_window = false;
  TestApp app(options);
  app.page_listen("tray-window", "deep-link-auth", 1);
  app.page_listen("tray-window", "navigate-to", 2);
  app.backend->on_main([&] {
    (void)app.app.emit("deep-link://new-url", "[\"brindlewick://cb?code=C&state=S\", \"brindlewick://x\"]");
  });
  EXPECT_EQ(app.received("tray-window", "deep-link-auth"), std::vector<std::string>{"{\"code\":\"C\",\"state\":\"S\"}"});
  EXPECT_TRUE(app.received("tray-window", "navigate-to").empty());
}

}  // namespace
