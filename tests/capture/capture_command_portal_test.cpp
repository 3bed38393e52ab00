// `start_native_capture` through the screenshot portal: whatever the portal answers (a picture,
// a cancel, an error, nothing at all), the windows step aside while it is asked and come back
// before the page gets its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "capture/screenshot_portal.hpp"
#include "capture_test_support.hpp"
#include "private_session_bus.hpp"
#include "program_harness.hpp"

namespace brindlewick {
namespace {

namespace fs = std::filesystem;
using brindlewick::testing::RunningProgram;
using nlohmann::json;

constexpr char kPortalPicture[] =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class CaptureCommandWithPortal : public capture::testing::CaptureFixture {
 protected:
  void SetUp() override {
    capture::testing::CaptureFixture::SetUp();
    ::setenv("PATH", bin().c_str(), 1);  // no tool: only the portal can answer
    ::setenv("BRINDLEWICK_CAPTURE_PORTAL_TIMEOUT", "5", 1);
  }
  static RunningProgram::Options at_retina() {
    RunningProgram::Options options;
    options.prepare = [](shell::headless::HeadlessBackend& backend) {
      backend.set_monitors({brindlewick::testing::retina_display()});
    };
    return options;
  }
  bool asked() const { return capture::testing::read_text(root_ / "record").starts_with("screenshot"); }
};

TEST_F(CaptureCommandWithPortal, TheWindowsComeBackAfterEveryAnswer) {
  struct {
    const char* mode;
    bool ok;
    json value;
  } cases[] = {
      {"png", true, kPortalPicture},
      {"cancel", true, nullptr},
      {"error", false, "Failed to run screencapture: Screenshot not allowed here"},
      {"silent", false, "Failed to run screencapture: the screenshot portal did not answer within 5 seconds"},
  };
  capture::testing::PrivateSessionBus bus(root_ / "bus");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::error_code ignored;
    fs::remove(root_ / "record", ignored);
    bus.start_portal(c.mode, root_, root_ / "record");
    RunningProgram program(at_retina());
    program.send(brindlewick::testing::tray_event(shell::TrayEventKind::Enter, shell::MouseButton::Left,
                                                  shell::MouseButtonState::Up, {{2400, 0}, {44, 44}}));
    const int main_focus = program.window("main").focus_count;

    auto answer = program.backend->invoke("main", "start_native_capture", json::object());
    if (std::string(c.mode) == "silent") {
      // While the portal is asked, neither window is on the screen.
      for (int i = 0; i < 1000 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(asked());
      program.backend->sync();
      EXPECT_FALSE(program.window("main").visible);
      EXPECT_FALSE(program.window("tray-window").visible);
    }
    auto got = answer.get();
    program.backend->sync();

    EXPECT_EQ(got.ok, c.ok) << got.value.dump();
    EXPECT_EQ(got.value, c.value);
    EXPECT_TRUE(asked());
    const auto main = program.window("main");
    EXPECT_TRUE(main.visible);
    EXPECT_EQ(main.hide_count, 1);
    EXPECT_EQ(main.focus_count, main_focus);  // shown again, not focused
    const auto tray = program.window("tray-window");
    EXPECT_TRUE(tray.visible);
    EXPECT_TRUE(tray.focused);
    EXPECT_EQ(tray.position, (shell::PhysicalPosition{1232, 8}));  // placed at the icon, clamped
    bus.stop_portal();
  }
}

}  // namespace
}  // namespace brindlewick
