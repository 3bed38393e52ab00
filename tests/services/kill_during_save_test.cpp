// A kill -9 in the middle of saving leaves a readable file with either the old or the new content.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "services_app.hpp"

extern char** environ;

namespace services_test {
namespace {

using nlohmann::json;

// Starts the driver, waits for its first save, kills it at a random moment of its saving.
void kill_while_saving(const std::string& kind, const std::string& folder, std::mt19937& random) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string driver = SERVICES_SAVE_DRIVER;
  char* argv[] = {driver.data(), const_cast<char*>(kind.c_str()), const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char line[16] = {};
  ASSERT_GT(::read(out[0], line, sizeof line), 0);
  ::close(out[0]);
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(KillDuringSave, TheStoreFileIsOldOrNewNeverTorn) {
  ScratchFolder folder;
  std::mt19937 random(1234);
  for (int round = 0; round < 12; ++round) {
    kill_while_saving("store", folder.path, random);
    const std::string text = read_file(folder.path + "/big.json");
    auto saved = json::parse(text, nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << "round " << round << ": " << text.size() << " bytes";
    // A whole save: the pad belongs to the same write as the counter, or to the one just before.
    const int64_t i = saved.at("i").get<int64_t>();
    const std::string pad = saved.at("pad").get<std::string>();
    EXPECT_TRUE(pad == std::string(200000, 'x') + std::to_string(i) ||
                pad == std::string(200000, 'x') + std::to_string(i - 1));
  }
}

TEST(KillDuringSave, TheWindowStateFileIsOldOrNewNeverTorn) {
  ScratchFolder folder;
  std::mt19937 random(99);
  for (int round = 0; round < 12; ++round) {
    kill_while_saving("window-state", folder.path, random);
    const std::string text = read_file(folder.path + "/.window-state.json");
    auto saved = json::parse(text, nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << "round " << round << ": " << text;
    EXPECT_TRUE(saved.at("main").at("width").is_number());
  }
  // No temporary files are left behind in the way of later saves.
  for (const auto& entry : fs::directory_iterator(folder.path)) {
    EXPECT_TRUE(entry.path().filename().string().find(".tmp-") == std::string::npos ||
                entry.path().filename().string().starts_with(".window-state.json.tmp-"));
  }
}

}  // namespace
}  // namespace services_test
