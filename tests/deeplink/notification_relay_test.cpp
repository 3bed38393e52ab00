// The notification-click relay: what a page's click prints and what the pages receive again.

#include <gtest/gtest.h>

#include <cstdio>

#include "commands/notification_relay.hpp"
#include "lib/quoted_form.hpp"
#include "test_app.hpp"

namespace {

using deeplink_test::TestApp;
using nlohmann::json;

// A temporary file that the relay writes its lines to.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  std::FILE* file_;
};

class NotificationRelay : public ::testing::Test {
 protected:
  deeplink_test::Options with_capture(deeplink_test::Options options = {}) {
    options.out = out.file();
    options.err = err.file();
    return options;
  }
  Capture out, err;
};

TEST_F(NotificationRelay, PrintsTheClickAndRelaysThePayloadTextAsAString) {
  struct Case {
    const char* name;
    std::optional<json> payload;  // nullopt: the page gave none
    std::string data;             // "notification_data" as the pages receive it
    std::string line;             // what standard output shows
  };
  const Case cases[] = {
      {"no payload", std::nullopt, "null", "Notification clicked: \"null\"\n"},
      {"null payload", json(nullptr), "null", "Notification clicked: \"null\"\n"},
      {"string payload keeps its quotes", json("Task 12"), "\"Task 12\"",
       "Notification clicked: \"\\\"Task 12\\\"\"\n"},
      {"object sorted and compact", json::parse("{ \"title\": \"T\", \"id\": 3, \"meta\": { \"z\": 1, \"a\": 2 } }"),
       "{\"id\":3,\"meta\":{\"a\":2,\"z\":1},\"title\":\"T\"}",
       "Notification clicked: \"{\\\"id\\\":3,\\\"meta\\\":{\\\"a\\\":2,\\\"z\\\":1},\\\"title\\\":\\\"T\\\"}\"\n"},
      {"backslashes in the JSON text", json("a\\b\nc"), "\"a\\\\b\\nc\"",
       "Notification clicked: \"\\\"a\\\\\\\\b\\\\nc\\\"\"\n"},
  };
  TestApp app(with_capture());
  app.page_listen("main", "custom-notification-click", 1);
  app.page_listen("tray-window", "custom-notification-click", 2);
  std::string expected_out;
  for (const auto& c : cases) {
    json args{{"event", "notification-click"}};
    if (c.payload) args["payload"] = *c.payload;
    auto answer = app.backend->invoke_and_wait("main", "plugin:event|emit", args);
    ASSERT_TRUE(answer.ok) << c.name << answer.value;
    expected_out += c.line;
    EXPECT_EQ(out.text(), expected_out) << c.name;

    const std::string relayed = json{{"notification_data", c.data}}.dump();
    EXPECT_EQ(app.received("main", "custom-notification-click").back(), relayed) << c.name;
    EXPECT_EQ(app.received("tray-window", "custom-notification-click").back(), relayed) << c.name;
    EXPECT_EQ(json::parse(relayed)["notification_data"].get<std::string>(), c.data) << c.name;
  }
  EXPECT_EQ(err.text(), "");
}

TEST_F(NotificationRelay, WithoutAMainWindowPrintsButRelaysNothing) {
  deeplink_test::Options options = with_capture();
  options.main_window = false;
  TestApp app(options);
  app.page_listen("tray-window", "custom-notification-click", 1);
  auto answer = app.backend->invoke_and_wait("tray-window", "plugin:event|emit",
                                             json{{"event", "notification-click"}, {"payload", 1}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(out.text(), "Notification clicked: \"1\"\n");
  EXPECT_TRUE(app.received("tray-window", "custom-notification-click").empty());
  EXPECT_EQ(err.text(), "");
}

TEST_F(NotificationRelay, AFailedEmissionIsReportedOnStandardError) {
  auto app = std::make_unique<TestApp>(with_capture());
  shell::App handle = app->app;
  app->stop();  // the event loop has ended: nothing reaches the main thread any more
  brindlewick::relay_notification_click(handle, shell::Event{1, "notification-click", "{}"}, out.file(), err.file());
  EXPECT_EQ(out.text(), "Notification clicked: \"{}\"\n");
  EXPECT_EQ(err.text(), "Failed to emit event: runtime error: failed to send message to the webview\n");
}

TEST(QuotedText, EscapesWhatTheLineMustNotShowRaw) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0!", 5), "\"nul\\0!\""},
      {"bell\x07 del\x7F", "\"bell\\u{7} del\\u{7f}\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},  // é € 😀
      {"e\xCC\x81", "\"e\\u{301}\""},                                        // combining acute accent
      {"zero\xE2\x80\x8Bwidth", "\"zero\\u{200b}width\""},                   // U+200B
      {"line\xE2\x80\xA8sep", "\"line\\u{2028}sep\""},                        // U+2028
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},                                   // U+00A0
      {"\xC2\x85", "\"\\u{85}\""},                                           // C1 control
      {"bad\xFF\xC3", "\"bad\\u{fffd}\\u{fffd}\""},                           // not UTF-8
      {"'single'", "\"'single'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(brindlewick::quoted_form(c.text, brindlewick::InvalidUtf8::AsReplacement), c.quoted) << c.quoted;
}

}  // namespace
