// The event service: page subscriptions, emissions from pages and from the program, payloads
// as subscribers receive them, and event names.

#include <gtest/gtest.h>

#include <mutex>

#include "shell/services/event.hpp"
#include "test_app.hpp"

namespace {

using deeplink_test::TestApp;
using nlohmann::json;

TEST(EventService, APageEmissionReachesThePagesOfBothWindowsAndTheProgram) {
  TestApp app;
  EXPECT_EQ(app.page_listen("main", "project-saved", 11), 11u);
  EXPECT_EQ(app.page_listen("tray-window", "project-saved", 12), 12u);
  std::vector<std::string> heard;
  std::mutex heard_mutex;
  auto id = app.app.listen_any("project-saved", [&](const shell::Event& e) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(e.payload);
  });
  ASSERT_NE(id, 0u);

  auto answer = app.backend->invoke_and_wait("tray-window", "plugin:event|emit",
                                             json{{"event", "project-saved"}, {"payload", {{"id", 7}}}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(app.received("main", "project-saved"), std::vector<std::string>{"{\"id\":7}"});
  EXPECT_EQ(app.received("tray-window", "project-saved"), std::vector<std::string>{"{\"id\":7}"});
  {
    std::lock_guard lock(heard_mutex);
    EXPECT_EQ(heard, std::vector<std::string>{"{\"id\":7}"});
  }
  auto records = app.backend->events("main", "project-saved");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 11u);  // the page's own handler
  app.app.unlisten(id);
}

TEST(EventService, WritesThePayloadAsCompactJsonWithMembersInByteOrder) {
  struct Case {
    const char* name;
    std::optional<json> payload;  // nullopt: no payload member
    const char* text;
  };
  const Case cases[] = {
      {"absent", std::nullopt, "null"},
      {"null", json(nullptr), "null"},
      {"string keeps its quotes", json("hi \"there\""), "\"hi \\\"there\\\"\""},
      {"number", json(1.5), "1.5"},
      {"sorted compact object", json::parse("{ \"b\" : 1, \"a\" : { \"d\" : [1, 2], \"c\" : true } }"),
       "{\"a\":{\"c\":true,\"d\":[1,2]},\"b\":1}"},
      // Byte order, not letter order: "Z" (0x5A) < "a" (0x61) < "z" (0x7A) < "é" (0xC3 0xA9) < "€" (0xE2 ...).
      {"byte order of names", json::parse("{\"\xE2\x82\xAC\":5,\"\xC3\xA9\":4,\"z\":3,\"a\":2,\"Z\":1}"),
       "{\"Z\":1,\"a\":2,\"z\":3,\"\xC3\xA9\":4,\"\xE2\x82\xAC\":5}"},
      {"prefix before longer name", json::parse("{\"ab\":2,\"a\":1}"), "{\"a\":1,\"ab\":2}"},
      {"control characters escaped", json("a\nb\x01"), "\"a\\nb\\u0001\""},
  };
  TestApp app;
  app.page_listen("main", "probe", 1);
  for (const auto& c : cases) {
    json args{{"event", "probe"}};
    if (c.payload) args["payload"] = *c.payload;
    auto answer = app.backend->invoke_and_wait("main", "plugin:event|emit", args);
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value;
    auto got = app.received("main", "probe");
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.back(), c.text) << c.name;
  }
}

TEST(EventService, EmitToReachesOnlyTheTargetsPagesButEveryProgramListener) {
  TestApp app;
  app.page_listen("main", "ping", 1);
  app.page_listen("tray-window", "ping", 2);
  std::atomic<int> heard{0};
  app.app.listen_any("ping", [&](const shell::Event&) { ++heard; });

  for (const json& target : {json{{"kind", "Window"}, {"label", "tray-window"}}, json("tray-window"),
                             json{{"kind", "Webview"}, {"label", "tray-window"}}}) {
    auto answer = app.backend->invoke_and_wait("main", "plugin:event|emit_to",
                                               json{{"target", target}, {"event", "ping"}, {"payload", 1}});
    ASSERT_TRUE(answer.ok) << answer.value;
  }
  EXPECT_EQ(app.received("tray-window", "ping").size(), 3u);
  EXPECT_TRUE(app.received("main", "ping").empty());
  EXPECT_EQ(heard.load(), 3);

  auto answer = app.backend->invoke_and_wait("main", "plugin:event|emit_to",
                                             json{{"target", {{"kind", "Any"}}}, {"event", "ping"}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(app.received("main", "ping"), std::vector<std::string>{"null"});
}

TEST(EventService, UnlistenStopsThatSubscriptionOnly) {
  TestApp app;
  app.page_listen("main", "tick", 5);
  app.page_listen("main", "tick", 6);
  auto answer = app.backend->invoke_and_wait("main", "plugin:event|unlisten", json{{"event", "tick"}, {"eventId", 5}});
  ASSERT_TRUE(answer.ok) << answer.value;
  app.backend->on_main([&] { (void)app.app.emit("tick", "1"); });
  auto records = app.backend->events("main", "tick");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 6u);
}

TEST(EventService, ATargetedSubscriptionHearsEmissionsForItsLabelAndForEveryone) {
  TestApp app;
  auto answer = app.backend->invoke_and_wait(
      "tray-window", "plugin:event|listen",
      json{{"event", "tray"}, {"target", {{"kind", "Window"}, {"label", "tray-window"}}}, {"handler", 3}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, 3);
  app.backend->on_main([&] {
    (void)app.app.emit_to(shell::EventTarget::window("main"), "tray", "\"for main\"");
    (void)app.app.emit_to(shell::EventTarget::window("tray-window"), "tray", "\"for tray\"");
    (void)app.app.emit("tray", "\"for all\"");
  });
  EXPECT_EQ(app.received("tray-window", "tray"), (std::vector<std::string>{"\"for tray\"", "\"for all\""}));
}

TEST(EventService, RefusesInvalidEventNamesEverywhere) {
  TestApp app;
  const char* bad[] = {"", "with space", "dot.ted", "caf\xC3\xA9", "semi;colon", "new\nline", "q?"};
  for (const char* name : bad) {
    for (const char* command : {"plugin:event|emit", "plugin:event|listen", "plugin:event|unlisten"}) {
      auto answer = app.backend->invoke_and_wait("main", command,
                                                 json{{"event", name}, {"handler", 1}, {"eventId", 1}});
      EXPECT_FALSE(answer.ok) << command << " " << name;
      EXPECT_NE(answer.value.get<std::string>().find("invalid event name"), std::string::npos) << answer.value;
    }
    EXPECT_FALSE(app.app.emit(name, "null").ok()) << name;
    EXPECT_EQ(app.app.listen_any(name, [](const shell::Event&) {}), 0u) << name;
  }
  for (const char* good : {"deep-link://new-url", "custom-notification-click", "a_B-9/c:d"}) {
    EXPECT_TRUE(app.app.emit(good, "null").ok()) << good;
  }
}

TEST(EventService, AnswersArgumentErrorsInTheShellsForm) {
  struct Case {
    const char* command;
    shell::InvokeBody body;
    const char* error;
  };
  const Case cases[] = {
      {"plugin:event|emit", json::object(),
       "invalid args `event` for command `emit`: command emit missing required key event"},
      {"plugin:event|emit", json{{"event", nullptr}},
       "invalid args `event` for command `emit`: command emit missing required key event"},
      {"plugin:event|emit", json::array({"x"}),
       "invalid args `event` for command `emit`: command emit missing required key event"},
      {"plugin:event|emit", json{{"event", 5}}, "invalid args `event` for command `emit`: invalid type: integer `5`, expected a string"},
      {"plugin:event|emit", std::vector<uint8_t>{1, 2},
       "invalid args `event` for command `emit`: command emit expected a value for key event but the IPC call used a "
       "bytes payload"},
      {"plugin:event|listen", json{{"event", "e"}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: invalid type: string \"1\", expected a non-negative integer"},
      {"plugin:event|listen", json{{"event", "e"}, {"handler", -1}},
       "invalid args `handler` for command `listen`: invalid type: integer `-1`, expected a non-negative integer"},
      {"plugin:event|unlisten", json{{"event", "e"}},
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId"},
      {"plugin:event|emit_to", json{{"event", "e"}},
       "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
      {"plugin:event|emit_to", json{{"event", "e"}, {"target", {{"kind", "Window"}}}},
       "invalid args `target` for command `emit_to`: an event target of kind `Window` needs a `label` text"},
      {"plugin:event|emit_to", json{{"event", "e"}, {"target", {{"kind", "Planet"}, {"label", "x"}}}},
       "invalid args `target` for command `emit_to`: unknown event target kind `Planet`"},
      {"plugin:event|emit_to", json{{"event", "e"}, {"target", 3}},
       "invalid args `target` for command `emit_to`: invalid type: integer `3`, expected an event target"},
  };
  TestApp app;
  for (const auto& c : cases) {
    auto answer = app.backend->invoke_and_wait("main", c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.error;
    EXPECT_EQ(answer.value, c.error);
  }
}

}  // namespace
