// `start_native_capture`: the windows step aside for the capture tool and come back after it,
// whatever the tool gives. A stand-in "screencapture" goes first on the search path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "capture/capture_command.hpp"
#include "program_harness.hpp"

namespace brindlewick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunningProgram;

class CaptureCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bw-program-capture-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "tmp");
    for (const char* name : {"PATH", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("PATH", ((root_ / "bin").string() + ":" + saved_["PATH"].value_or("/usr/bin:/bin")).c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The stand-in tool, run as: screencapture -i -o <path>.
  void install_tool(const std::string& body) {
    const auto tool = root_ / "bin" / "screencapture";
    std::ofstream(tool) << "#!/bin/sh\nROOT='" << root_.string() << "'\n" << body;
    fs::permissions(tool, fs::perms::owner_all);
  }
  // A tool that reports its start and then waits until the test lets it finish.
  void install_waiting_tool() {
    ASSERT_EQ(::mkfifo((root_ / "started").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root_ / "release").c_str(), 0600), 0);
    install_tool(
        "echo start >> \"$ROOT/log\"\n"
        "echo started > \"$ROOT/started\"\n"
        "cat \"$ROOT/release\" > /dev/null\n"
        "echo end >> \"$ROOT/log\"\n"
        "printf abc > \"$3\"\n");
  }
  void wait_for_tool_start() {
    std::ifstream started(root_ / "started");
    std::string line;
    std::getline(started, line);
  }
  void release_tool() { std::ofstream(root_ / "release") << "go\n"; }
  std::string log() const {
    std::ifstream in(root_ / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static RunningProgram::Options at_retina() {
    RunningProgram::Options options;
    options.prepare = [](shell::headless::HeadlessBackend& backend) { backend.set_monitors({testing::retina_display()}); };
    return options;
  }

  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(CaptureCommand, HidesTheWindowsDuringTheCaptureAndBringsThemBack) {
  install_waiting_tool();
  RunningProgram program(at_retina());
  program.send(testing::tray_event(shell::TrayEventKind::Enter, shell::MouseButton::Left,
                                   shell::MouseButtonState::Up, {{2400, 0}, {44, 44}}));
  const int main_focus = program.window("main").focus_count;

  auto answer = program.backend->invoke("main", "start_native_capture", json{{"unrelated", true}});
  wait_for_tool_start();
  program.backend->sync();
  EXPECT_FALSE(program.window("main").visible);
  EXPECT_FALSE(program.window("tray-window").visible);
  release_tool();

  auto got = answer.get();
  program.backend->sync();
  EXPECT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value, "data:image/png;base64,YWJj");
  auto main = program.window("main");
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.focus_count, main_focus);  // shown again, not focused
  auto tray = program.window("tray-window");
  EXPECT_TRUE(tray.visible);
  EXPECT_TRUE(tray.focused);
  // Put back as a click opens it: each clamp measures the placed (1602, 0), past the right and
  // top margins, and its move stays.
  EXPECT_EQ(tray.moves, (std::vector<shell::PhysicalPosition>{{1602, 0}, {1232, 8}, {1602, 0}, {1232, 8}}));
  EXPECT_EQ(tray.position, (shell::PhysicalPosition{1232, 8}));
  EXPECT_FALSE(fs::exists(root_ / "tmp" / ("bw-capture-" + std::to_string(::getpid()) + ".png")));
}

TEST_F(CaptureCommand, AHiddenMainWindowStaysHiddenAndNoCaptureAnswersNull) {
  install_tool("exit 0\n");
  RunningProgram program;
  ASSERT_TRUE(program.handle("main").hide().ok());
  auto answer = program.call("tray-window", "start_native_capture", json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_FALSE(program.window("main").visible);
  EXPECT_EQ(program.window("main").show_count, 0);
  EXPECT_TRUE(program.window("tray-window").visible);  // no icon rectangle yet: only clamped
  EXPECT_TRUE(program.window("tray-window").focused);
}

TEST_F(CaptureCommand, AToolThatCannotRunFailsAfterTheWindowsAreBack) {
  ::setenv("PATH", (root_ / "bin").c_str(), 1);  // no screencapture anywhere
  RunningProgram program;
  auto answer = program.call("main", "start_native_capture", json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("Failed to run screencapture: ")) << answer.value.dump();
  EXPECT_TRUE(program.window("main").visible);
  EXPECT_TRUE(program.window("tray-window").visible);
}

shell::Task<> capture_into(shell::App app, shell::AsyncMutex<std::monostate>& turn,
                           std::promise<shell::Result<std::optional<std::string>>>& done) {
  done.set_value(co_await capture::start_native_capture(app, turn));
}

TEST_F(CaptureCommand, WithoutAnyWindowTheCaptureStillRuns) {
  install_tool("printf xy > \"$3\"\n");
  RunningProgram::Options options = testing::without_setup();
  options.context.config.windows.clear();
  RunningProgram program(std::move(options));
  // No window, so no page to call from: the body runs on the runtime directly.
  shell::AsyncMutex<std::monostate> turn;
  std::promise<shell::Result<std::optional<std::string>>> done;
  program.app.runtime().spawn(capture_into(program.app, turn, done));
  auto answer = done.get_future().get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, std::optional<std::string>("data:image/png;base64,eHk="));
}

TEST_F(CaptureCommand, ASecondCaptureWaitsUntilTheFirstHasAnswered) {
  install_waiting_tool();
  RunningProgram program;
  auto first = program.backend->invoke("main", "start_native_capture", json::object());
  wait_for_tool_start();
  auto second = program.backend->invoke("main", "start_native_capture", json::object());
  // A round trip through the runtime gives the second task its chance to overtake.
  EXPECT_TRUE(program.call("main", "check_screen_capture_permission", json::object()).ok);
  release_tool();
  EXPECT_EQ(first.get().value, "data:image/png;base64,YWJj");
  wait_for_tool_start();
  release_tool();
  EXPECT_EQ(second.get().value, "data:image/png;base64,YWJj");
  EXPECT_EQ(log(), "start\nend\nstart\nend\n");
}

}  // namespace
}  // namespace brindlewick
