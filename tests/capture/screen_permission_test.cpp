#include "capture/screen_permission.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "capture_test_support.hpp"
#include "private_session_bus.hpp"

namespace brindlewick::capture {
namespace {

class ScreenPermission : public testing::CaptureFixture {};

// A Linux desktop has no standing permission to ask for: the answer is whether a capture can be
// taken, the same every time it is asked, and asking never prompts.
TEST_F(ScreenPermission, AnswersWhetherAPortalOrAToolCanCapture) {
  ::setenv("PATH", bin().c_str(), 1);
  EXPECT_FALSE(check_screen_capture_permission());  // no bus, no tool
  EXPECT_FALSE(request_screen_capture_permission());

  install_tool("exit 0", "maim");
  EXPECT_TRUE(check_screen_capture_permission());
  EXPECT_TRUE(request_screen_capture_permission());
  EXPECT_TRUE(request_screen_capture_permission());
  std::filesystem::remove(bin() / "maim");

  testing::PrivateSessionBus bus(root_ / "bus");
  EXPECT_FALSE(check_screen_capture_permission());  // a bus without a portal
  bus.start_portal("silent", root_, root_ / "record");
  EXPECT_TRUE(check_screen_capture_permission());
  EXPECT_TRUE(request_screen_capture_permission());
  EXPECT_EQ(testing::read_text(root_ / "record"), "");  // only asked whether it is there
}

}  // namespace
}  // namespace brindlewick::capture
