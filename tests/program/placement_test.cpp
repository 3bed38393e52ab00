// Tray-centre placement and the clamp into the monitor, in pure numbers and on windows.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/clamp.hpp"
#include "program_harness.hpp"
#include "shell/services/positioner.hpp"

namespace brindlewick {
namespace {

using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::positioner::TrayRect;
using testing::RunningProgram;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(TrayCenter, CentresOnTheIconAndStaysBelowTheTopEdge) {
  struct Case {
    const char* name;
    TrayRect icon;
    PhysicalSize window;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {"main display menu bar", {2400, 0, 44, 44}, {1640, 1560}, {1602, 0}},
      {"odd halves truncate", {2400, 0, 45, 44}, {1641, 1560}, {2400 - 798, 0}},
      {"room above the icon", {2400, 1600, 44, 44}, {1640, 1560}, {1602, 40}},
      {"no room above", {2400, 1500, 44, 44}, {1640, 1560}, {1602, 1500}},
      {"exactly the height above", {2400, 1560, 44, 44}, {1640, 1560}, {1602, 0}},
      {"fractions truncate toward zero", {10.9, -0.7, 44.9, 0}, {20, 10}, {10 + 22 - 10, 0}},
      {"not a number counts as 0", {std::nan(""), 0, 44, 0}, {20, 10}, {22 - 10, 0}},
      {"beyond 32 bits saturates", {1e12, -1e12, 0, 0}, {0, 0}, {kMax, kMin}},
      {"the sum wraps", {static_cast<double>(kMax), 0, 44, 0}, {0, 0}, {kMin + 21, 0}},
      {"a huge window width counts as negative", {0, 0, 0, 0}, {0xFFFFFFFEu, 0}, {1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::positioner::tray_center(c.icon, c.window), c.expected) << c.name;
  }
}

TEST(ClampedPosition, KeepsEightPixelsInsideTheMonitor) {
  const shell::Monitor main{"main", {2880, 1800}, {0, 0}, {}, 2.0};
  const shell::Monitor left{"left", {1600, 1000}, {-1600, 0}, {}, 1.0};
  struct Case {
    const char* name;
    shell::Monitor monitor;
    PhysicalSize window;
    PhysicalPosition at;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {"past the right and top edges", main, {1640, 1560}, {1602, 0}, {1232, 8}},
      {"inside", main, {1640, 1560}, {100, 100}, {100, 100}},
      {"on the margins", main, {1640, 1560}, {8, 232}, {8, 232}},
      {"wider than the monitor, left of the main display", left, {1640, 500}, {-1700, 100}, {-1592, 100}},
      {"larger than the monitor: the near edge wins", main, {4000, 4000}, {500, 500}, {8, 8}},
      {"far off on the negative side", main, {100, 100}, {-5000, -5000}, {8, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(clamped_position(c.monitor, c.window, c.at), c.expected) << c.name;
}

RunningProgram::Options retina() {
  RunningProgram::Options options;
  options.prepare = [](shell::headless::HeadlessBackend& backend) { backend.set_monitors({testing::retina_display()}); };
  return options;
}

TEST(TrayPlacement, WorkedNumbersOfTheMainDisplay) {
  RunningProgram program(retina());
  auto tray = program.handle("tray-window");
  auto* positioner = shell::find_positioner(program.app);
  ASSERT_NE(positioner, nullptr);
  positioner->set_tray_rect({2400, 0, 44, 44});

  auto placed = positioner->move_to_tray_center(tray);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(*placed, (PhysicalPosition{1602, 0}));
  program.backend->sync();
  EXPECT_EQ(program.window("tray-window").position, (PhysicalPosition{1602, 0}));

  clamp_to_monitor(tray);
  program.backend->sync();
  EXPECT_EQ(program.window("tray-window").position, (PhysicalPosition{1232, 8}));
}

TEST(TrayPlacement, FailsWithoutAnIconRectangleAndLeavesTheWindow) {
  RunningProgram program(retina());
  auto* positioner = shell::find_positioner(program.app);
  ASSERT_NE(positioner, nullptr);
  auto placed = positioner->move_to_tray_center(program.handle("tray-window"));
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error(), "Tray position not set");
  program.backend->sync();
  EXPECT_TRUE(program.window("tray-window").moves.empty());
}

TEST(ClampToMonitor, MovesOnlyAWindowThatSticksOut) {
  RunningProgram program(retina());
  auto tray = program.handle("tray-window");
  clamp_to_monitor(tray);  // created at (100, 100): inside
  program.backend->sync();
  EXPECT_TRUE(program.window("tray-window").moves.empty());

  ASSERT_TRUE(tray.set_position({-300, 2000}).ok());
  program.backend->sync();
  clamp_to_monitor(tray);
  program.backend->sync();
  EXPECT_EQ(program.window("tray-window").position, (PhysicalPosition{8, 232}));
}

// A clamp right after a move or resize measures what was asked for, not the window the shell
// still reports.
TEST(ClampToMonitor, MeasuresTheRequestedGeometry) {
  struct Case {
    const char* name;
    RequestedGeometry requested;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {"nothing requested: the window at (100, 100) fits", {}, {100, 100}},
      {"a placement past the right and top edges", {PhysicalPosition{1602, 0}, std::nullopt}, {1232, 8}},
      {"a placement inside: no move of its own", {PhysicalPosition{500, 50}, std::nullopt}, {100, 100}},
      {"a taller size", {std::nullopt, PhysicalSize{1640, 1760}}, {100, 32}},
      {"both", {PhysicalPosition{-50, 900}, PhysicalSize{200, 1000}}, {8, 792}},
  };
  for (const auto& c : cases) {
    RunningProgram program(retina());
    auto tray = program.handle("tray-window");  // at (100, 100), 1640 x 1560
    clamp_to_monitor(tray, c.requested);
    program.backend->sync();
    EXPECT_EQ(program.window("tray-window").position, c.expected) << c.name;
  }
}

TEST(ClampToMonitor, UsesThePrimaryMonitorWhenTheWindowsOwnIsUnknown) {
  RunningProgram program(retina());
  auto tray = program.handle("tray-window");
  ASSERT_TRUE(tray.set_position({5000, 5000}).ok());
  program.backend->set_current_monitor_unknown("tray-window", true);
  program.backend->sync();
  clamp_to_monitor(tray);
  program.backend->sync();
  EXPECT_EQ(program.window("tray-window").position, (PhysicalPosition{1232, 232}));
}

TEST(ClampToMonitor, LeavesTheWindowAloneWithoutAnyMonitor) {
  RunningProgram program(retina());
  auto tray = program.handle("tray-window");
  ASSERT_TRUE(tray.set_position({-5000, -5000}).ok());
  program.backend->sync();
  program.backend->set_monitors({}, std::nullopt);
  clamp_to_monitor(tray);
  program.backend->sync();
  EXPECT_EQ(program.window("tray-window").moves.size(), 1u);
}

}  // namespace
}  // namespace brindlewick
