// The three window commands as the pages call them.

#include <gtest/gtest.h>

#include "commands/tray.hpp"
#include "program_harness.hpp"

namespace brindlewick {
namespace {

using nlohmann::json;
using testing::RunningProgram;

void expect_null(const shell::headless::Answer& answer, const std::string& what = "") {
  EXPECT_TRUE(answer.ok) << what << ": " << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr) << what;
}

std::optional<std::string> stored_space(AppState& state) {
  auto guard = state.current_space_url.try_lock();
  EXPECT_TRUE(guard.has_value());
  return guard ? **guard : std::nullopt;
}

TEST(NavigateInsideMainWindow, SendsTheAddressToEveryPageThenHidesTheTray) {
  RunningProgram program;
  program.backend->listen("main", "navigate-to", 7);
  program.backend->listen("tray-window", "navigate-to", 8);
  ASSERT_TRUE(program.handle("tray-window").show().ok());
  ASSERT_TRUE(program.handle("main").hide().ok());
  program.backend->sync();

  for (const char* address : {"/projects/42?tab=board", ""}) {
    expect_null(program.call("tray-window", "navigate_inside_main_window", json{{"newUrl", address}}), address);
  }
  auto to_main = program.backend->events("main", "navigate-to");
  ASSERT_EQ(to_main.size(), 2u);
  EXPECT_EQ(to_main[0].payload, R"("/projects/42?tab=board")");
  EXPECT_EQ(to_main[1].payload, R"("")");
  EXPECT_EQ(program.backend->events("tray-window", "navigate-to").size(), 2u);
  EXPECT_FALSE(program.window("tray-window").visible);
  EXPECT_FALSE(program.window("main").visible);  // the page navigates; the window is not shown
  EXPECT_EQ(program.window("main").url, testing::kFrontend);
}

TEST(NavigateInsideMainWindow, WithoutTheMainWindowNothingIsSent) {
  RunningProgram::Options options;
  options.context.config.windows.clear();
  RunningProgram program(std::move(options));
  program.backend->listen("tray-window", "navigate-to", 1);
  ASSERT_TRUE(program.handle("tray-window").show().ok());
  auto answer = program.call("tray-window", "navigate_inside_main_window", json{{"newUrl", "/x"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Main window not found");
  EXPECT_TRUE(program.backend->events("tray-window", "navigate-to").empty());
  EXPECT_TRUE(program.window("tray-window").visible);
}

TEST(NavigateInsideMainWindow, WithoutTheTrayWindowTheEventHasGoneOut) {
  RunningProgram program(testing::without_setup());
  program.backend->listen("main", "navigate-to", 1);
  auto answer = program.call("main", "navigate_inside_main_window", json{{"newUrl", "/x"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Tray window not found");
  EXPECT_EQ(program.backend->events("main", "navigate-to").size(), 1u);
}

TEST(UpdateTrayWindowHeight, SetsTheHeightAtTheFixedWidth) {
  struct Case {
    const char* args;
    double height;
  };
  const Case cases[] = {
      {R"({"newHeight": 600})", 600},   {R"({})", 780},   {R"({"newHeight": 600.5})", 600.5},
      {R"({"newHeight": null})", 780},  {R"({"newHeight": 600.0})", 600},
      {R"({"newHeight": 0})", 0},       {R"({"newHeight": -40})", -40},
      {R"({"newHeight": 1e6, "newWidth": 5})", 1e6},
  };
  RunningProgram program;
  for (const auto& c : cases) {
    expect_null(program.call("tray-window", "update_tray_window_height", json::parse(c.args)), c.args);
    auto tray = program.window("tray-window");
    EXPECT_EQ(tray.inner_size, (shell::LogicalSize{820, c.height})) << c.args;
    EXPECT_FALSE(tray.visible) << c.args;  // resized while hidden, and it stays hidden
  }
}

TEST(UpdateTrayWindowHeight, AStringOfDigitsIsRefusedAndNothingChanges) {
  RunningProgram program;
  auto answer = program.call("main", "update_tray_window_height", json{{"newHeight", "600"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `newHeight` for command `update_tray_window_height`: "
            "invalid type: string \"600\", expected a JSON number");
  EXPECT_EQ(program.window("tray-window").inner_size, (shell::LogicalSize{820, 780}));
}

TEST(UpdateTrayWindowHeight, TheClampFollowsTheResize) {
  RunningProgram::Options options;
  options.prepare = [](shell::headless::HeadlessBackend& backend) {
    backend.set_monitors({shell::Monitor{"m", {1920, 1080}, {0, 0}, {{0, 0}, {1920, 1040}}, 1.0}});
  };
  RunningProgram program(std::move(options));
  expect_null(program.call("main", "update_tray_window_height", json{{"newHeight", 500}}));
  auto tray = program.window("tray-window");
  EXPECT_EQ(tray.position, (shell::PhysicalPosition{8, 8}));
}

// The clamp measures the size the resize asked for, in physical pixels at the window's scale.
TEST(UpdateTrayWindowHeight, TheClampMeasuresTheNewHeight) {
  const shell::Monitor plain{"m", {1920, 1080}, {0, 0}, {{0, 0}, {1920, 1040}}, 1.0};
  struct Case {
    const char* name;
    shell::Monitor monitor;
    shell::PhysicalPosition at;
    double height;
    shell::PhysicalPosition expected;
  };
  const Case cases[] = {
      // 1000 high at y 200 would reach past the bottom margin: up to 1080 - 1000 - 8.
      {"taller: pulled up", plain, {100, 200}, 1000, {100, 72}},
      {"shorter: it stays", plain, {100, 200}, 600, {100, 200}},
      // 900 logical pixels are 1800 physical at scale 2: no room, the top margin wins.
      {"taller than the monitor at scale 2", testing::retina_display(), {100, 100}, 900, {100, 8}},
  };
  for (const auto& c : cases) {
    RunningProgram::Options options;
    options.prepare = [monitor = c.monitor](shell::headless::HeadlessBackend& backend) {
      backend.set_monitors({monitor});
    };
    RunningProgram program(std::move(options));
    ASSERT_TRUE(program.handle("tray-window").set_position(c.at).ok());
    program.backend->sync();
    const size_t moves = program.window("tray-window").moves.size();
    expect_null(program.call("main", "update_tray_window_height", json{{"newHeight", c.height}}), c.name);
    auto tray = program.window("tray-window");
    EXPECT_EQ(tray.position, c.expected) << c.name;
    EXPECT_EQ(tray.moves.size(), moves + (c.expected == c.at ? 0 : 1)) << c.name;
  }
}

TEST(UpdateTrayWindowHeight, WithoutTheTrayWindowItFails) {
  RunningProgram program(testing::without_setup());
  auto answer = program.call("main", "update_tray_window_height", json{{"newHeight", 500}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Tray window not found");
}

TEST(UpdateCurrentSpaceUrl, PointsTheTrayPageAtTheSpaceOnlyWhenItChanges) {
  RunningProgram program;
  struct Step {
    json args;
    std::optional<std::string> script;  // the script queued by this call, if any
    std::optional<std::string> stored;
  };
  const Step steps[] = {
      {json::object(), std::nullopt, std::nullopt},
      {json{{"newSpaceUrl", nullptr}}, std::nullopt, std::nullopt},
      {json{{"newSpaceUrl", "acme"}}, "window.location.href = '/acme/tray'", "acme"},
      {json{{"newSpaceUrl", "acme"}}, std::nullopt, "acme"},
      {json{{"newSpaceUrl", "Acme"}}, "window.location.href = '/Acme/tray'", "Acme"},
      {json{{"newSpaceUrl", nullptr}}, "window.location.href = '/tray'", std::nullopt},
      {json::object(), std::nullopt, std::nullopt},
      {json{{"newSpaceUrl", ""}}, "window.location.href = '//tray'", ""},
      {json{{"newSpaceUrl", "team/abc"}}, "window.location.href = '/team/abc/tray'", "team/abc"},
  };
  size_t scripts = 0;
  for (const auto& step : steps) {
    expect_null(program.call("main", "update_current_space_url", step.args), step.args.dump());
    auto all = program.scripts("tray-window");
    if (step.script) {
      ASSERT_EQ(all.size(), scripts + 1) << step.args.dump();
      EXPECT_EQ(all.back(), *step.script);
    } else {
      EXPECT_EQ(all.size(), scripts) << step.args.dump();
    }
    scripts = all.size();
    EXPECT_EQ(stored_space(*program.state), step.stored) << step.args.dump();
  }
}

TEST(UpdateCurrentSpaceUrl, TheSpaceIsEscapedForTheScriptLiteral) {
  struct Case {
    std::string space;
    std::string script;
  };
  const Case cases[] = {
      {"o'brien", R"(window.location.href = '/o\'brien/tray')"},
      {"back\\slash", R"(window.location.href = '/back\\slash/tray')"},
      {"line\nbreak\rhere", R"(window.location.href = '/line\nbreak\rhere/tray')"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", R"(window.location.href = '/sep\u2028par\u2029/tray')"},
      {"caf\xC3\xA9 \"quoted\"", "window.location.href = '/caf\xC3\xA9 \"quoted\"/tray'"},
      {"'; alert(1); '", R"(window.location.href = '/\'; alert(1); \'/tray')"},
  };
  RunningProgram program;
  for (const auto& c : cases) {
    expect_null(program.call("main", "update_current_space_url", json{{"newSpaceUrl", c.space}}), c.space);
    EXPECT_EQ(program.scripts("tray-window").back(), c.script);
    EXPECT_EQ(stored_space(*program.state), c.space);
  }
}

TEST(UpdateCurrentSpaceUrl, ACallBeforeTheTrayWindowExistsChoosesItsFirstPage) {
  RunningProgram program(testing::without_setup());
  expect_null(program.call("main", "update_current_space_url", json{{"newSpaceUrl", "acme"}}));
  EXPECT_EQ(stored_space(*program.state), "acme");
  program.backend->on_main([&] { (void)create_tray(program.app, testing::test_tray_icon_png()); });
  EXPECT_EQ(program.window("tray-window").url, "https://app.brindlewick.io/acme/tray");
  EXPECT_TRUE(program.scripts("tray-window").empty());
}

TEST(UpdateCurrentSpaceUrl, AnotherTypeIsRefusedAndTheStoredSpaceStays) {
  RunningProgram program;
  expect_null(program.call("main", "update_current_space_url", json{{"newSpaceUrl", "acme"}}));
  auto answer = program.call("main", "update_current_space_url", json{{"newSpaceUrl", 5}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `newSpaceUrl` for command `update_current_space_url`: "
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(stored_space(*program.state), "acme");
  EXPECT_EQ(program.scripts("tray-window").size(), 1u);
}

}  // namespace
}  // namespace brindlewick
