// The deep-link service inside the running instance: its settings, the URLs it takes from a
// later launch, and its page commands.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "shell/services/deep_link.hpp"
#include "socket_util.hpp"
#include "test_app.hpp"

namespace {

using deeplink_test::TestApp;
using nlohmann::json;
using namespace std::string_literals;

TEST(DeepLinkUrls, KeepsAbsoluteUrlsOfTheConfiguredSchemesOnly) {
  const std::vector<std::string> args = {
      "--flag1", "brindlewick://open/1", "BrindleWick:settings", "https://example.org/", "brindlewick",
      "/home/user/brindlewick://x", "brindlewick://h/a b", "", "brindlewick-beta://x",
  };
  EXPECT_EQ(shell::deep_link_urls(args, {"brindlewick"}),
            (std::vector<std::string>{"brindlewick://open/1", "brindlewick:settings", "brindlewick://h/a%20b"}));
  EXPECT_TRUE(shell::deep_link_urls(args, {}).empty());
}

TEST(DeepLinkService, RefusesSettingsItCannotRead) {
  const json bad[] = {
      json(5),
      json{{"desktop", json::array()}},
      json{{"desktop", {{"schemes", "brindlewick"}}}},
      json{{"desktop", {{"schemes", {1}}}}},
      json{{"desktop", {{"schemes", {""}}}}},
  };
  for (const auto& settings : bad) {
    deeplink_test::Options options;
    options.deep_link_settings = settings;
    auto builder = deeplink_test::builder_for(options);
    builder.backend(shell::headless::make_headless_backend());
    auto result = builder.run(deeplink_test::context_for(options));
    ASSERT_FALSE(result.ok()) << settings;
    EXPECT_TRUE(result.error().starts_with("plugins.deep-link: ")) << result.error();
  }
}

TEST(DeepLinkService, ReadsItsSchemesInLowerCase) {
  deeplink_test::Options options;
  options.deep_link_settings = {{"desktop", {{"schemes", {"Brindlewick", "other"}}}}};
  TestApp app(options);
  auto* service = dynamic_cast<shell::DeepLinkService*>(app.app.service("deep-link"));
  ASSERT_TRUE(service);
  EXPECT_EQ(service->schemes(), (std::vector<std::string>{"brindlewick", "other"}));
}

TEST(DeepLinkService, AnswersItsPageCommands) {
  TestApp app;
  auto current = app.backend->invoke_and_wait("main", "plugin:deep-link|get_current", json::object());
  EXPECT_TRUE(current.ok);
  EXPECT_EQ(current.value, nullptr);
  auto reg = app.backend->invoke_and_wait("tray-window", "plugin:deep-link|register", json{{"protocol", "x"}});
  EXPECT_FALSE(reg.ok);
  EXPECT_EQ(reg.value,
            "registering a URL scheme while the program runs is not supported: the application's desktop entry "
            "declares its schemes");
}

// A later launch with URLs, as the single-instance guard reports it: the URLs of the scheme
// become current and are emitted as one batch, which the relay turns into page events.
TEST(DeepLinkService, EmitsTheUrlsOfALaterLaunch) {
  std::mutex mutex;
  std::condition_variable cv;
  int navigations = 0;
  TestApp app({}, [&](shell::App& running) {
    running.listen_any("navigate-to", [&](const shell::Event&) {
      {
        std::lock_guard lock(mutex);
        ++navigations;
      }
      cv.notify_all();
    });
  });
  app.page_listen("main", "deep-link://new-url", 1);
  app.page_listen("main", "deep-link-auth", 2);
  app.page_listen("tray-window", "navigate-to", 3);

  ASSERT_TRUE(deeplink_test::send_report(
      app.socket_path(),
      "/home/u\0\0/usr/bin/brindlewick\0--flag1\0brindlewick://auth/callback?code=C&state=S\0https://x.example/\0"
      "brindlewick:settings"s));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return navigations == 2; }));
  }
  app.backend->sync();
  const std::string batch = "[\"brindlewick://auth/callback?code=C&state=S\",\"brindlewick:settings\"]";
  EXPECT_EQ(app.received("main", "deep-link://new-url"), std::vector<std::string>{batch});
  EXPECT_EQ(app.received("main", "deep-link-auth"), std::vector<std::string>{"{\"code\":\"C\",\"state\":\"S\"}"});
  EXPECT_EQ(app.received("tray-window", "navigate-to"),
            (std::vector<std::string>{"\"/auth/callback?code=C&state=S\"", "\"/settings\""}));
  auto current = app.backend->invoke_and_wait("main", "plugin:deep-link|get_current", json::object());
  EXPECT_EQ(current.value, json::parse(batch));
}

}  // namespace
