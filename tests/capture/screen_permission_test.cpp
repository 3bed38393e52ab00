#include "capture/screen_permission.hpp"

#include <gtest/gtest.h>

namespace brindlewick::capture {
namespace {

// Any X11 client may read the screen, so both commands answer true, every time they are asked.
TEST(ScreenPermission, CheckAndRepeatedRequestsAnswerTrue) {
  EXPECT_TRUE(check_screen_capture_permission());
  EXPECT_TRUE(request_screen_capture_permission());
  EXPECT_TRUE(request_screen_capture_permission());
  EXPECT_TRUE(check_screen_capture_permission());
}

}  // namespace
}  // namespace brindlewick::capture
