// The tray window and the menu-bar icon: creation, the toggle on a click, hiding on blur.

#include <gtest/gtest.h>

#include "commands/tray.hpp"
#include "program_harness.hpp"
#include "shell/services/positioner.hpp"

namespace brindlewick {
namespace {

using shell::MouseButton;
using shell::MouseButtonState;
using shell::PhysicalPosition;
using shell::TrayEventKind;
using testing::RunningProgram;

RunningProgram::Options on_retina(PhysicalPosition new_windows = {100, 100}) {
  RunningProgram::Options options;
  options.prepare = [new_windows](shell::headless::HeadlessBackend& backend) {
    backend.set_monitors({testing::retina_display(new_windows)});
  };
  return options;
}

TEST(CreateTray, TheTrayWindowStartsHiddenOnTheTrayPageAndTheIconIsATemplate) {
  RunningProgram program;
  auto tray = program.window("tray-window");
  EXPECT_EQ(tray.url, "https://app.brindlewick.io/tray");
  EXPECT_EQ(tray.options.width, 820);
  EXPECT_EQ(tray.options.height, 780);
  EXPECT_FALSE(tray.options.resizable);
  EXPECT_FALSE(tray.options.decorations);
  EXPECT_TRUE(tray.options.transparent);
  EXPECT_TRUE(tray.options.focus);
  EXPECT_TRUE(tray.options.visible);  // created shown, then hidden
  EXPECT_FALSE(tray.visible);
  EXPECT_EQ(tray.hide_count, 1);
  EXPECT_FALSE(tray.options.always_on_top);
  // A popup of the icon: named after the product, out of the task bar, switcher and pager.
  EXPECT_EQ(tray.options.title, program.app.context().config.product_name);
  EXPECT_FALSE(tray.options.title.empty());
  EXPECT_EQ(tray.options.type, shell::WindowType::Utility);
  EXPECT_TRUE(tray.options.skip_taskbar);
  EXPECT_TRUE(tray.options.skip_pager);

  auto icon = program.backend->tray();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 38u);
  EXPECT_EQ(icon->height, 38u);
  EXPECT_TRUE(icon->icon_as_template);
  EXPECT_FALSE(icon->menu_on_left_click);
}

TEST(CreateTray, ThePageFollowsTheStoredSpaceWhenItsLockIsFree) {
  struct Case {
    const char* name;
    std::optional<std::string> space;
    bool lock_held;
    const char* url;
  };
  const Case cases[] = {
      {"no space", std::nullopt, false, "https://app.brindlewick.io/tray"},
      {"a space", "acme", false, "https://app.brindlewick.io/acme/tray"},
      {"a space of two segments", "team/abc", false, "https://app.brindlewick.io/team/abc/tray"},
      {"lock held by a command", "acme", true, "https://app.brindlewick.io/tray"},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<AppState>();
    **state->current_space_url.try_lock() = c.space;
    auto held = c.lock_held ? state->current_space_url.try_lock() : std::nullopt;
    RunningProgram::Options options;
    options.state = state;
    RunningProgram program(std::move(options));
    EXPECT_EQ(program.window("tray-window").url, c.url) << c.name;
  }
}

TEST(CreateTray, AnIconThatCannotBeMadeLeavesTheHiddenTrayWindow) {
  RunningProgram::Options options;
  options.prepare = [](shell::headless::HeadlessBackend& backend) { backend.fail_tray_creation("no status area"); };
  RunningProgram program(std::move(options));
  EXPECT_FALSE(program.backend->tray().has_value());
  EXPECT_FALSE(program.window("tray-window").visible);
  EXPECT_TRUE(program.window("main").visible);
  EXPECT_FALSE(program.backend->ended());
}

TEST(CreateTray, AnUndecodableIconIsReportedAndTheTrayWindowStays) {
  RunningProgram program(testing::without_setup());
  const uint8_t not_png[] = {1, 2, 3};
  shell::Result<shell::Status> created = shell::make_error("not run");
  program.backend->on_main([&] { created = create_tray(program.app, not_png); });
  ASSERT_TRUE(created.ok());
  EXPECT_FALSE(created->ok());
  EXPECT_FALSE(program.backend->tray().has_value());
  EXPECT_FALSE(program.window("tray-window").visible);
}

TEST(TrayClick, EventsOtherThanALeftReleaseOnlyRecordTheRectangle) {
  const shell::TrayIconEvent events[] = {
      testing::tray_event(TrayEventKind::Click, MouseButton::Right, MouseButtonState::Up, {{1, 2}, {30, 31}}),
      testing::tray_event(TrayEventKind::Click, MouseButton::Middle, MouseButtonState::Up, {{3, 4}, {30, 31}}),
      testing::tray_event(TrayEventKind::Click, MouseButton::Left, MouseButtonState::Down, {{5, 6}, {30, 31}}),
      testing::tray_event(TrayEventKind::Enter, MouseButton::Left, MouseButtonState::Up, {{7, 8}, {30, 31}}),
      testing::tray_event(TrayEventKind::Move, MouseButton::Left, MouseButtonState::Up, {{9, 10}, {30, 31}}),
      testing::tray_event(TrayEventKind::Leave, MouseButton::Left, MouseButtonState::Up, {{11, 12}, {30, 31}}),
  };
  RunningProgram program;
  auto* positioner = shell::find_positioner(program.app);
  ASSERT_NE(positioner, nullptr);
  for (const auto& event : events) {
    program.send(event);
    const auto& r = event.rect;
    EXPECT_EQ(positioner->tray_rect(), (shell::positioner::TrayRect{double(r.position.x), double(r.position.y), 30, 31}));
    auto tray = program.window("tray-window");
    EXPECT_FALSE(tray.visible);
    EXPECT_TRUE(tray.moves.empty());
  }
  // A double-click event (never sent by the icon) records nothing and toggles nothing.
  program.send(testing::tray_event(TrayEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up, {{99, 99}, {1, 1}}));
  EXPECT_EQ(positioner->tray_rect()->x, 11);
  EXPECT_FALSE(program.window("tray-window").visible);
}

TEST(TrayClick, TheFirstClickAfterStartIsPlacedAtItsOwnRectangle) {
  RunningProgram program(on_retina({100, 100}));
  program.send(testing::left_click({{2400, 0}, {44, 44}}));
  auto tray = program.window("tray-window");
  EXPECT_TRUE(tray.visible);
  EXPECT_TRUE(tray.focused);
  EXPECT_EQ(tray.focus_count, 1);
  // Each clamp measures the placed (1602, 0), which sticks out past the right and top margins:
  // its move to (1232, 8) follows the placement's and stays.
  EXPECT_EQ(tray.moves, (std::vector<PhysicalPosition>{{1602, 0}, {1232, 8}, {1602, 0}, {1232, 8}}));
  EXPECT_EQ(tray.position, (PhysicalPosition{1232, 8}));
}

TEST(TrayClick, EveryOpeningLandsAtTheSameSpotWhereverTheWindowStood) {
  struct Case {
    const char* name;
    PhysicalPosition new_windows;
    shell::PhysicalRect icon;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      // Placed at (1602, 0): past the right and top margins.
      {"from the monitor's corner", {0, 0}, {{2400, 0}, {44, 44}}, {1232, 8}},
      {"from inside", {100, 100}, {{2400, 0}, {44, 44}}, {1232, 8}},
      // Placed at (-798, 0) for an icon at the left edge: pulled in to the left margin.
      {"an icon at the left edge", {500, 500}, {{0, 0}, {44, 44}}, {8, 8}},
      // Placed at (602, 40) above an icon low on the display: inside, so it stays.
      {"room above the icon", {0, 0}, {{1400, 1600}, {44, 44}}, {602, 40}},
  };
  for (const auto& c : cases) {
    RunningProgram program(on_retina(c.new_windows));
    for (int opening = 1; opening <= 3; ++opening) {
      program.send(testing::left_click(c.icon));
      auto tray = program.window("tray-window");
      EXPECT_TRUE(tray.visible) << c.name << ", opening " << opening;
      EXPECT_EQ(tray.position, c.expected) << c.name << ", opening " << opening;
      program.send(testing::left_click(c.icon));  // closes it
      EXPECT_FALSE(program.window("tray-window").visible) << c.name;
    }
  }
}

TEST(TrayClick, ClosingTheTrayShowsAHiddenMainWindow) {
  RunningProgram program;
  program.send(testing::left_click());
  ASSERT_TRUE(program.window("tray-window").visible);
  program.send(testing::left_click());
  EXPECT_FALSE(program.window("tray-window").visible);
  EXPECT_TRUE(program.window("main").visible);
  EXPECT_EQ(program.window("main").show_count, 0);

  ASSERT_TRUE(program.handle("main").hide().ok());
  program.send(testing::left_click());
  program.send(testing::left_click());
  EXPECT_FALSE(program.window("tray-window").visible);
  EXPECT_TRUE(program.window("main").visible);
  EXPECT_EQ(program.window("main").show_count, 1);
}

TEST(TrayClick, WithoutAMainWindowOnlyTheTrayCloses) {
  RunningProgram::Options options;
  options.context.config.windows.clear();
  RunningProgram program(std::move(options));
  program.send(testing::left_click());
  program.send(testing::left_click());
  EXPECT_FALSE(program.window("tray-window").visible);
  EXPECT_FALSE(program.backend->window("main").has_value());
}

TEST(TrayClick, ADoubleClickOpensAndClosesAgain) {
  RunningProgram program;
  program.backend->send_tray_event(testing::left_click());
  program.backend->send_tray_event(testing::left_click());
  program.backend->sync();
  auto tray = program.window("tray-window");
  EXPECT_FALSE(tray.visible);
  EXPECT_EQ(tray.show_count, 1);
}

TEST(TrayBlur, LosingTheFocusHidesTheTrayWindowAndGainingItDoesNot) {
  RunningProgram program;
  program.send(testing::left_click());
  program.send("tray-window", shell::WindowEvent::focus_changed(true));
  EXPECT_TRUE(program.window("tray-window").visible);
  program.send("tray-window", shell::WindowEvent::focus_changed(false));
  EXPECT_FALSE(program.window("tray-window").visible);
  // Only the tray window has this handler.
  program.send("main", shell::WindowEvent::focus_changed(false));
  EXPECT_TRUE(program.window("main").visible);
}

}  // namespace
}  // namespace brindlewick
