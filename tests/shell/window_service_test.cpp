// The window service: what a page's window commands answer and do, on the headless backend.

#include <gtest/gtest.h>

#include "core_app.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::core_builder;
using testing::core_context;
using testing::RunningApp;

// With core_builder and core_context, the tests expect a focused, resizable 1000x700 "main" window
// and a hidden, non-resizable 400x300 "tray-window". call prefixes "plugin:window|" and, unless
// told otherwise, sends as "main".
struct WindowApp : RunningApp {
  WindowApp() : RunningApp(core_builder(), core_context()) {}
  // Passing another label as from checks that window's own grants. For example, "extra" below gets
  // no service grant.
  headless::Answer call(const std::string& command, json args = json::object(), const std::string& from = "main") {
    return backend->invoke_and_wait(from, "plugin:window|" + command, std::move(args));
  }
};

// The single monitor the headless backend reports: 1920x1080 at the origin, with a work area equal
// to its size and a scale factor of 1.0.
const json kMonitor = {{"name", "HEADLESS-1"},
                       {"position", {{"x", 0}, {"y", 0}}},
                       {"size", {{"width", 1920}, {"height", 1080}}},
                       {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1080}}}}},
                       {"scaleFactor", 1.0}};

TEST(WindowService, GettersAnswerWhatTheWindowIs) {
  struct Case {
    const char* command;
    json args;
    json expected;
  };
  // A call without a label answers for the calling window, "main". The monitor spans x 0 to 1919,
  // so x 1919 finds it and x 1920, just past its right edge, gives null. get_all_windows lists
  // labels in name order, and activity_name and scene_identifier answer null here.
  const Case cases[] = {
      {"inner_size", json::object(), {{"width", 1000}, {"height", 700}}},
      {"outer_size", json::object(), {{"width", 1000}, {"height", 700}}},
      {"inner_size", {{"label", "tray-window"}}, {{"width", 400}, {"height", 300}}},
      {"inner_position", json::object(), {{"x", 0}, {"y", 0}}},
      {"outer_position", json::object(), {{"x", 0}, {"y", 0}}},
      {"scale_factor", json::object(), 1.0},
      {"is_fullscreen", json::object(), false},
      {"is_maximized", json::object(), false},
      {"is_minimized", json::object(), false},
      {"is_focused", json::object(), true},
      {"is_focused", {{"label", "tray-window"}}, false},
      {"is_decorated", json::object(), true},
      {"is_resizable", json::object(), true},
      {"is_resizable", {{"label", "tray-window"}}, false},
      {"is_maximizable", json::object(), true},
      {"is_minimizable", json::object(), true},
      {"is_closable", json::object(), true},
      {"is_visible", json::object(), true},
      {"is_visible", {{"label", "tray-window"}}, false},
      {"is_enabled", json::object(), true},
      {"is_always_on_top", json::object(), false},
      {"title", json::object(), ""},
      {"theme", json::object(), "light"},
      {"current_monitor", json::object(), kMonitor},
      {"primary_monitor", json::object(), kMonitor},
      {"available_monitors", json::object(), json::array({kMonitor})},
      {"monitor_from_point", {{"x", 1919}, {"y", 10}}, kMonitor},
      {"monitor_from_point", {{"x", 1920}, {"y", 10}}, nullptr},
      {"get_all_windows", json::object(), json::array({"main", "tray-window"})},
      {"activity_name", json::object(), nullptr},
      {"scene_identifier", json::object(), nullptr},
  };
  // One app serves all cases. The cases only read state, so their order does not matter.
  WindowApp app;
  for (const auto& c : cases) {
    auto answer = app.call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << c.command << " " << c.args << ": " << answer.value;
    EXPECT_EQ(answer.value, c.expected) << c.command << " " << c.args;
  }
}

TEST(WindowService, BadArgumentsAreRefusedWithAText) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // cursor_position and start_dragging fail here only because no pointer position or held button
  // has been set yet. The next test sets both and the same commands then succeed. "center" is not
  // granted, so the ACL refuses it before any argument check.
  const Case cases[] = {
      {"inner_size", {{"label", "nope"}}, "window not found: nope"},
      {"hide", {{"label", "nope"}}, "window not found: nope"},
      {"is_visible", {{"label", 5}}, "invalid args `label` for command `is_visible`: invalid type: integer `5`, expected a string"},
      {"set_always_on_top", json::object(),
       "invalid args `value` for command `set_always_on_top`: command set_always_on_top missing required key value"},
      {"set_always_on_top", {{"value", "yes"}},
       "invalid args `value` for command `set_always_on_top`: invalid type: string \"yes\", expected a boolean"},
      {"monitor_from_point", {{"x", 1}},
       "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y"},
      {"cursor_position", json::object(), "the pointer position cannot be read"},
      {"start_dragging", json::object(), "no pointer button is held down"},
      {"create", json::object(), "invalid args `options` for command `create`: command create missing required key options"},
      {"create", {{"options", {{"label", "main"}}}}, "a window or web view with label `main` already exists"},
      {"create", {{"options", {{"label", "a b"}}}},
       "invalid window label `a b`: a label holds only letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {"create", {{"options", {{"label", "w"}, {"width", 0}}}},
       "invalid args `options` for command `create`: `width`: expected 1 to 65535 logical pixels"},
      {"create", {{"options", {{"label", "w"}, {"visible", 1}}}},
       "invalid args `options` for command `create`: `visible`: invalid type: integer `1`, expected a boolean"},
      {"center", json::object(), "Command plugin:window|center not allowed by ACL"},
  };
  WindowApp app;
  for (const auto& c : cases) {
    auto answer = app.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.value, c.error) << c.command << " " << c.args;
  }
  // Two refused creates named "w" (width 0, visible 1). Neither may leave a window behind.
  EXPECT_FALSE(app.backend->window("w")) << "a refused create made a window";
}

TEST(WindowService, ChangersActOnTheNamedOrCallingWindow) {
  WindowApp app;
  // A changer answers null on success. sync then lets the backend apply the change before the
  // window state is read.
  auto ok = [&](const std::string& command, json args = json::object()) {
    auto answer = app.call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    EXPECT_EQ(answer.value, nullptr) << command;
    app.backend->sync();
  };
  ok("hide");
  EXPECT_FALSE(app.backend->window("main")->visible);
  // The focus rule: a hidden window does not take the focus.
  ok("set_focus");
  EXPECT_FALSE(app.backend->window("main")->focused);
  ok("show");
  EXPECT_TRUE(app.backend->window("main")->visible);
  ok("minimize");
  EXPECT_TRUE(app.backend->window("main")->minimized);
  ok("set_focus");
  EXPECT_FALSE(app.backend->window("main")->focused) << "a minimized window took the focus";
  ok("set_always_on_top", {{"value", true}});
  EXPECT_EQ(app.call("is_always_on_top").value, true);
  ok("toggle_maximize");
  EXPECT_EQ(app.call("is_maximized").value, true);
  // internal_toggle_maximize flips the state back, from maximized to not maximized.
  ok("internal_toggle_maximize");
  EXPECT_EQ(app.call("is_maximized").value, false);
  // A window that may not be resized is not maximized by a double click on its drag area.
  ok("internal_toggle_maximize", {{"label", "tray-window"}});
  EXPECT_EQ(app.call("is_maximized", {{"label", "tray-window"}}).value, false);
  ok("show", {{"label", "tray-window"}});
  EXPECT_TRUE(app.backend->window("tray-window")->visible);
  // `close` is a close request: the program's handler hides the window, which stays.
  ok("close", {{"label", "tray-window"}});
  ASSERT_TRUE(app.backend->window("tray-window"));
  EXPECT_FALSE(app.backend->window("tray-window")->visible);
  // With the pointer held over "main", start_dragging succeeds and drag_count counts each drag
  // begun.
  app.backend->set_pointer_held("main", true);
  ok("start_dragging");
  EXPECT_EQ(app.backend->window("main")->drag_count, 1);
  // The cursor position is answered as set, negative y included.
  app.backend->set_cursor_position(PhysicalPosition{12, -3});
  EXPECT_EQ(app.call("cursor_position").value, (json{{"x", 12}, {"y", -3}}));
  // The theme is read when asked, so a change in the backend shows at once.
  app.backend->set_dark_theme(true);
  EXPECT_EQ(app.call("theme").value, "dark");
}

TEST(WindowService, CreatedWindowGetsIconBridgeAndNoServiceGrant) {
  WindowApp app;
  auto answer = app.call("create", {{"options",
                                     {{"label", "extra"}, {"url", "/extra?x=1"}, {"title", "Extra"}, {"width", 400},
                                      {"height", 300}, {"x", 20}, {"y", 30}, {"decorations", false}}}});
  ASSERT_TRUE(answer.ok) << answer.value;
  auto extra = app.backend->window("extra");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->url, "https://app.example.org/extra?x=1");
  EXPECT_TRUE(extra->has_icon);
  // visible was not given, and the window is shown.
  EXPECT_TRUE(extra->visible);
  EXPECT_EQ(extra->position, (PhysicalPosition{20, 30}));
  EXPECT_EQ(app.call("title", {{"label", "extra"}}).value, "Extra");
  EXPECT_EQ(app.call("is_decorated", {{"label", "extra"}}).value, false);
  // The list includes the new label, sorted before "main".
  EXPECT_EQ(app.call("get_all_windows").value, json::array({"extra", "main", "tray-window"}));
  // Its pages reach the program's own commands, but no shell service.
  auto own = app.backend->invoke_and_wait("extra", "own_command", json::object());
  EXPECT_TRUE(own.ok);
  auto service = app.call("inner_size", json::object(), "extra");
  EXPECT_FALSE(service.ok);
  EXPECT_EQ(service.value, "Command plugin:window|inner_size not allowed by ACL");
  // The label is taken now; and a close request hides the window instead of closing it.
  EXPECT_EQ(app.call("create", {{"options", {{"label", "extra"}}}}).value,
            "a window or web view with label `extra` already exists");
  // Closing "extra" answers ok, but the window stays, only hidden, just as the tray window did.
  EXPECT_TRUE(app.call("close", {{"label", "extra"}}).ok);
  app.backend->sync();
  ASSERT_TRUE(app.backend->window("extra"));
  EXPECT_FALSE(app.backend->window("extra")->visible);
}

TEST(WindowService, WindowEventsReachThePagesOfThatWindow) {
  struct Case {
    WindowEvent event;
    const char* name;
    json payload;
  };
  const Case cases[] = {
      {WindowEvent::moved({5, -6}), "window://moved", {{"x", 5}, {"y", -6}}},
      {WindowEvent::resized({300, 200}), "window://resized", {{"width", 300}, {"height", 200}}},
      {WindowEvent::focus_changed(true), "window://focus", nullptr},
      {WindowEvent::focus_changed(false), "window://blur", nullptr},
      {WindowEvent::theme_changed(true), "window://theme-changed", "dark"},
      {WindowEvent::scale_factor_changed(2.0), "window://scale-changed", {{"scaleFactor", 2.0}}},
      {WindowEvent::close_requested(), "window://close-requested", nullptr},
  };
  WindowApp app;
  // Each event gets a fresh handler id, and each name appears only once in cases, so exactly one
  // delivery per name is expected.
  uint64_t handler = 0;
  for (const auto& c : cases) {
    ++handler;
    app.backend->listen("main", c.name, handler);
    // The same handler also listens on tray-window, so a broadcast event would show up there.
    app.backend->listen("tray-window", c.name, handler);
    // The event is sent to "main" only. Focus and blur carry a null payload and theme carries the
    // text "dark".
    app.backend->send_window_event("main", c.event);
    app.backend->sync();
    auto heard = app.backend->events("main", c.name);
    ASSERT_EQ(heard.size(), 1u) << c.name;
    EXPECT_EQ(json::parse(heard[0].payload), c.payload) << c.name;
    EXPECT_TRUE(app.backend->events("tray-window", c.name).empty()) << c.name << " reached another window";
  }
}

}  // namespace
}  // namespace shell
