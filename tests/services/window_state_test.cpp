// Window state: kept at exit and on changes, applied when a window is created again.

#include <thread>

#include <gtest/gtest.h>

#include "services_app.hpp"

namespace services_test {
namespace {

using nlohmann::json;
using shell::testing::RunningApp;

// Every test reads or seeds the state under this name inside the folder passed to builder(), and
// the filename page command answers the same bare name.
std::string state_file(const ScratchFolder& folder) { return folder.path + "/.window-state.json"; }

// The inner scope ends the first app before the file is read, so what is checked is what stop()
// left on disk, and the second app starts from that file alone.
TEST(WindowState, KeptAtExitAndRestoredAtTheNextStart) {
  ScratchFolder folder;
  {
    RunningApp app(builder(folder.path), context());
    auto main = app.window("main");
    ASSERT_TRUE(main.set_size(shell::LogicalSize{640, 480}).ok());
    ASSERT_TRUE(main.set_position(shell::PhysicalPosition{200, 150}).ok());
    // The size and position are set through window handles, and sync() lets them settle in the
    // backend's records before stop() saves, so the file holds these values.
    app.backend->sync();
    ASSERT_TRUE(app.stop().ok());
  }
  const json saved = json::parse(read_file(state_file(folder)));
  // main's record holds the logical inner size, the physical position and the three flags, and no
  // decorations entry.
  EXPECT_EQ(saved.at("main"), (json{{"width", 640.0}, {"height", 480.0}, {"x", 200}, {"y", 150},
                                    {"maximized", false}, {"visible", true}, {"fullscreen", false}}));
  // tray-window is configured hidden and never shown here, so its saved record says not visible.
  EXPECT_EQ(saved.at("tray-window").at("visible"), false);

  // A second app on the same folder applies the saved records when it creates its windows,
  // including tray-window's hidden state.
  RunningApp again(builder(folder.path), context());
  auto record = again.backend->window("main");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->inner_size, (shell::LogicalSize{640, 480}));
  EXPECT_EQ(record->position, (shell::PhysicalPosition{200, 150}));
  EXPECT_TRUE(record->visible);
  EXPECT_FALSE(again.backend->window("tray-window")->visible);
}

TEST(WindowState, EachSavedPropertyComesBackButDecorationsAndOffScreenPositions) {
  ScratchFolder folder;
  // Seeded before start: main has x = 5000 and decorations false, and tray-window is placed at
  // (1800, 900) and marked visible, although its configuration says hidden.
  write_file(state_file(folder), json{{"main", {{"width", 500}, {"height", 400}, {"x", 5000}, {"y", 10},
                                                {"maximized", true}, {"visible", false}, {"fullscreen", true},
                                                {"decorations", false}}},
                                      {"tray-window", {{"width", 300}, {"height", 200}, {"x", 1800}, {"y", 900},
                                                       {"visible", true}}}}
                                     .dump());
  RunningApp app(builder(folder.path), context());
  auto main = app.backend->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->inner_size, (shell::LogicalSize{500, 400}));
  EXPECT_TRUE(main->maximized);
  EXPECT_TRUE(main->fullscreen);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->options.decorations);  // from the configuration, whatever the file says
  EXPECT_FALSE(main->options.x.has_value());  // x = 5000 lies on no monitor
  auto tray = app.backend->window("tray-window");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->position, (shell::PhysicalPosition{1800, 900}));
  EXPECT_TRUE(tray->visible);
}

// Both labels get the same saved record; only the monitor list changes between the two creations,
// so only the monitors decide whether x = 2500 is kept.
TEST(WindowState, APositionOnASecondMonitorCountsOnlyWhileItIsConnected) {
  ScratchFolder folder;
  const json record = {{"width", 500}, {"height", 400}, {"x", 2500}, {"y", 100}};
  write_file(state_file(folder), json{{"one", record}, {"two", record}}.dump());
  RunningApp app(builder(folder.path), context(false));
  shell::WindowOptions options;
  options.label = "one";
  ASSERT_TRUE(app.app.create_window(options).ok());
  EXPECT_FALSE(app.backend->window("one")->options.x.has_value());  // x = 2500: no monitor there

  // Monitor B starts at x = 1920 and has scale 2.0, so the saved x = 2500 now lies on B.
  app.backend->set_monitors({shell::Monitor{"A", {1920, 1080}, {0, 0}, {{0, 0}, {1920, 1080}}, 1.0},
                             shell::Monitor{"B", {1920, 1080}, {1920, 0}, {{1920, 0}, {1920, 1080}}, 2.0}});
  options.label = "two";
  ASSERT_TRUE(app.app.create_window(options).ok());
  // Creation options are logical, in the scale of the monitor the position lies on.
  auto two = app.backend->window("two");
  ASSERT_TRUE(two->options.x.has_value());
  // Worked: the physical (2500, 100) divided by B's scale 2.0 gives the logical (1250, 50); the
  // whole coordinate is divided, not the offset from B's origin.
  EXPECT_DOUBLE_EQ(*two->options.x, 1250);
  EXPECT_DOUBLE_EQ(*two->options.y, 50);
}

TEST(WindowState, SavedShortlyAfterAChange) {
  ScratchFolder folder;
  RunningApp app(builder(folder.path), context());
  ASSERT_TRUE(app.window("main").set_position(shell::PhysicalPosition{321, 123}).ok());
  // The moved event is what sets off the save after a change; set_position alone only moves the
  // backend's record.
  app.backend->send_window_event("main", shell::WindowEvent::moved({321, 123}));
  json saved;
  // The loop polls up to 300 times, 10 ms apart (about 3 seconds), until a non-empty file appears,
  // so a save that is deferred rather than immediate still passes.
  for (int i = 0; i < 300; ++i) {
    auto text = read_file(state_file(folder));
    if (!text.empty()) {
      saved = json::parse(text);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved["main"]["x"], 321);
}

TEST(WindowState, PageCommands) {
  ScratchFolder folder;
  RunningApp app(builder(folder.path), context());
  auto call = [&](const std::string& command, json args) {
    return app.backend->invoke_and_wait("main", "plugin:window-state|" + command, std::move(args));
  };
  auto answer = call("filename", json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, ".window-state.json");

  ASSERT_TRUE(app.window("main").set_size(shell::LogicalSize{700, 500}).ok());
  app.backend->sync();
  // 63 has the six lowest bits set; 64, the next bit, is refused further down.
  answer = call("save_window_state", json{{"flags", 63}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(json::parse(read_file(state_file(folder)))["main"]["width"], 700.0);

  // Changed since, then put back from the file; only the size when the flags say so.
  ASSERT_TRUE(app.window("main").set_size(shell::LogicalSize{300, 300}).ok());
  ASSERT_TRUE(app.window("main").set_position(shell::PhysicalPosition{40, 40}).ok());
  app.backend->sync();
  // Only kSize is passed, so the saved 700 x 500 returns while the position stays at (40, 40).
  answer = call("restore_state", json{{"label", "main"}, {"flags", shell::window_state::kSize}});
  EXPECT_TRUE(answer.ok) << answer.value;
  app.backend->sync();
  EXPECT_EQ(app.backend->window("main")->inner_size, (shell::LogicalSize{700, 500}));
  EXPECT_EQ(app.backend->window("main")->position, (shell::PhysicalPosition{40, 40}));

  // An unknown label gets an error naming it; a missing label or a non-numeric flags value is
  // refused as an argument error.
  EXPECT_EQ(call("restore_state", json{{"label", "nowhere"}}).value, "window not found: nowhere");
  EXPECT_FALSE(call("restore_state", json::object()).ok);
  EXPECT_FALSE(call("save_window_state", json{{"flags", "all"}}).ok);
  EXPECT_FALSE(call("save_window_state", json{{"flags", 64}}).ok);
}

TEST(WindowState, AnUnreadableFileIsKeptAside) {
  ScratchFolder folder;
  // The first byte makes the file fail to parse as JSON.
  write_file(state_file(folder), "\x01garbage");
  ::testing::internal::CaptureStderr();
  {
    // The inner scope ends the app, so its exit save has run before stderr is read and the file is
    // checked.
    RunningApp app(builder(folder.path), context());
    // With nothing usable saved, main keeps its configured 1000 x 700.
    EXPECT_EQ(app.backend->window("main")->inner_size, (shell::LogicalSize{1000, 700}));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(".window-state.json.corrupt"), std::string::npos) << err;
  // The unreadable text is moved byte for byte to the .corrupt name, and the name freed this way
  // takes a fresh file at exit.
  EXPECT_EQ(read_file(state_file(folder) + ".corrupt"), "\x01garbage");
  EXPECT_TRUE(json::parse(read_file(state_file(folder))).contains("main"));
}

}  // namespace
}  // namespace services_test
