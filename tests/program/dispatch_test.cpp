// Selection of the program's commands by name, the origin rule in front of them, and how the
// pages are answered.

#include <gtest/gtest.h>

#include "lib/dispatch.hpp"
#include "program_harness.hpp"

namespace brindlewick {
namespace {

using nlohmann::json;
using testing::RunningProgram;

TEST(SelectCommand, OnlyTheExactNameSelects) {
  EXPECT_EQ(select_command("update_current_space_url"), Command::UpdateCurrentSpaceUrl);
  EXPECT_EQ(select_command("update_tray_window_height"), Command::UpdateTrayWindowHeight);
  EXPECT_EQ(select_command("navigate_inside_main_window"), Command::NavigateInsideMainWindow);
  for (const char* name : {"", "Update_current_space_url", "update_current_space_urL", "update_current_space_ur",
                           "update_current_space_url ", "update_current_space_urx", "navigate_inside_main_windoww",
                           "update_tray_window_heigh", "plugin:positioner|move_window"}) {
    EXPECT_FALSE(select_command(name).has_value()) << name;
  }
}

TEST(Dispatch, NamesThatAreNoCommandAreNotFound) {
  RunningProgram program;
  for (const char* name : {"Navigate_inside_main_window", "navigate_inside_main_windo", "unknown", "x"}) {
    auto answer = program.call("main", name, json::object());
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatch, RemotePagesAreRefusedAndNothingHappens) {
  RunningProgram program;
  program.backend->listen("main", "navigate-to", 1);
  ASSERT_TRUE(program.handle("tray-window").show().ok());
  program.backend->sync();
  for (const char* page : {"https://evil.example/", "http://app.brindlewick.io/", "https://app.brindlewick.io:8443/"}) {
    auto answer = program.call("main", "navigate_inside_main_window", json{{"newUrl", "/x"}}, std::string(page));
    EXPECT_FALSE(answer.ok) << page;
    EXPECT_EQ(answer.value, "Command navigate_inside_main_window not allowed by ACL") << page;
  }
  EXPECT_TRUE(program.backend->events("main", "navigate-to").empty());
  EXPECT_TRUE(program.window("tray-window").visible);
}

TEST(Dispatch, LocalPagesOfEitherWindowReachTheCommands) {
  RunningProgram program;
  for (const char* label : {"main", "tray-window"}) {
    auto answer = program.call(label, "update_current_space_url", json{{"newSpaceUrl", label}, {"extra", true}},
                               std::string(testing::kFrontend) + "some/deep/page?x=1");
    EXPECT_TRUE(answer.ok) << label << ": " << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr) << label;
  }
  EXPECT_EQ(program.scripts("tray-window").back(), "window.location.href = '/tray-window/tray'");
}

TEST(Dispatch, ArgumentErrorsRejectTheCallBeforeTheBodyRuns) {
  RunningProgram program;
  program.backend->listen("main", "navigate-to", 1);
  auto answer = program.call("main", "navigate_inside_main_window", json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `newUrl` for command `navigate_inside_main_window`: "
            "command navigate_inside_main_window missing required key newUrl");
  answer = program.call("main", "update_tray_window_height", std::vector<uint8_t>{1});
  EXPECT_EQ(answer.value,
            "invalid args `newHeight` for command `update_tray_window_height`: command update_tray_window_height "
            "expected a value for key newHeight but the IPC call used a bytes payload");
  EXPECT_TRUE(program.backend->events("main", "navigate-to").empty());
}

}  // namespace
}  // namespace brindlewick
