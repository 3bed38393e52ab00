// The capture through a screenshot portal on a private session bus: each way the portal can
// answer, and the fall back to the tools when the bus has no portal.

#include "capture/screenshot_portal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "capture/capture_tool.hpp"
#include "capture_test_support.hpp"
#include "private_session_bus.hpp"

namespace brindlewick::capture {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// The fake portal's 1 x 1 PNG as a data URL.
constexpr char kPortalPicture[] =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class ScreenshotPortal : public testing::CaptureFixture {
 protected:
  void SetUp() override {
    testing::CaptureFixture::SetUp();
    fs::create_directories(pictures());
    // A stand-in tool that must not be used while a portal is there.
    install_tool("printf tool > \"$3\"");
  }
  fs::path pictures() const { return root_ / "Pictures"; }
  fs::path record() const { return root_ / "record"; }
};

TEST_F(ScreenshotPortal, EachAnswerOfThePortal) {
  struct {
    const char* mode;
    bool ok;
    const char* answer;  // the data URL (nullptr: no capture), or the error text
  } cases[] = {
      {"png", true, kPortalPicture},
      {"cancel", true, nullptr},
      {"error", false, "Failed to run screencapture: Screenshot not allowed here"},
      {"ended", false, "Failed to run screencapture: the screenshot portal ended the request without a capture"},
  };
  testing::PrivateSessionBus bus(root_ / "bus");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(record());
    bus.start_portal(c.mode, pictures(), record());

    CaptureRun run = run_native_capture();

    if (c.ok) {
      ASSERT_TRUE(run.ok()) << run.error();
      EXPECT_EQ(run.value(), c.answer ? std::optional<std::string>(c.answer) : std::nullopt);
    } else {
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error(), c.answer);
    }
    EXPECT_EQ(read_text(record()), "screenshot interactive=True modal=True\n");
    EXPECT_TRUE(fs::is_empty(pictures()));  // the portal's picture is taken: removed
    EXPECT_TRUE(leftovers().empty());
    bus.stop_portal();
  }
}

// A portal that never answers holds the capture only for the bound; then its request is closed.
TEST_F(ScreenshotPortal, APortalThatNeverAnswersIsGivenUpAfterTheBound) {
  testing::PrivateSessionBus bus(root_ / "bus");
  bus.start_portal("silent", pictures(), record());
  const auto started = std::chrono::steady_clock::now();
  auto run = capture_through_portal(std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run.has_value());
  ASSERT_FALSE(run->ok());
  EXPECT_EQ(run->error(), "Failed to run screencapture: the screenshot portal did not answer within 1 second");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(read_text(record()), "screenshot interactive=True modal=True\nclose\n");
}

TEST(PortalWaitBound, IsThreeMinutesUnlessSetToWholeSeconds) {
  testing::SavedVariable saved("BRINDLEWICK_CAPTURE_PORTAL_TIMEOUT");
  struct {
    const char* value;  // nullptr: unset
    std::chrono::milliseconds bound;
  } cases[] = {
      {nullptr, std::chrono::minutes(3)}, {"2", std::chrono::seconds(2)}, {"0", std::chrono::minutes(3)},
      {"-5", std::chrono::minutes(3)},    {"1.5", std::chrono::minutes(3)}, {"x", std::chrono::minutes(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("BRINDLEWICK_CAPTURE_PORTAL_TIMEOUT", c.value, 1);
    } else {
      ::unsetenv("BRINDLEWICK_CAPTURE_PORTAL_TIMEOUT");
    }
    EXPECT_EQ(portal_wait_bound(), c.bound);
  }
}

// No portal on the bus, or no bus at all: the tool on the search path takes the capture.
TEST_F(ScreenshotPortal, WithoutAPortalTheToolTakesTheCapture) {
  const std::string tool_url = "data:image/png;base64,dG9vbA==";
  {
    testing::PrivateSessionBus bus(root_ / "bus");
    EXPECT_FALSE(screenshot_portal_available());
    EXPECT_FALSE(capture_through_portal(std::chrono::seconds(1)).has_value());
    CaptureRun run = run_native_capture();
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run.value(), std::optional<std::string>(tool_url));
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime-without-bus").c_str(), 1);
  EXPECT_FALSE(screenshot_portal_available());
  CaptureRun run = run_native_capture();
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value(), std::optional<std::string>(tool_url));
}

}  // namespace
}  // namespace brindlewick::capture
