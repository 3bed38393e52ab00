// The sign-in, permission and sound commands as the dispatcher reads and answers them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "loopback_server.hpp"
#include "program_harness.hpp"

namespace brindlewick {
namespace {

using nlohmann::json;
using testing::RunningProgram;

std::map<std::string, std::string> auth_settings(AppState& state) {
  auto guard = state.auth_config.try_lock();
  EXPECT_TRUE(guard.has_value());
  return guard ? std::map<std::string, std::string>((*guard)->begin(), (*guard)->end())
               : std::map<std::string, std::string>{};
}

TEST(SignInCommands, SettingsThenTokenExchangeAnswersTokenDataAndEmitsIt) {
  testing::LoopbackServer backend(R"({"sign_in_token":"tok-123","error":null})");
  RunningProgram program;
  program.backend->listen("main", "auth-success", 3);
  program.backend->listen("tray-window", "auth-success", 4);

  auto answer = program.call("main", "initialize_auth_config",
                             json{{"backendUrl", backend.url()}, {"redirectUri", "brindlewick://auth"}});
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(auth_settings(*program.state),
            (std::map<std::string, std::string>{{"backend_url", backend.url()}, {"redirect_uri", "brindlewick://auth"}}));

  answer = program.call("tray-window", "handle_auth_callback", json{{"code", "c0de"}, {"authState", "st4te"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, (json{{"sign_in_token", "tok-123"}}));
  EXPECT_NE(backend.request().find(R"("code":"c0de","state":"st4te","redirect_uri":"brindlewick://auth")"),
            std::string::npos);
  for (const char* label : {"main", "tray-window"}) {
    auto events = program.backend->events(label, "auth-success");
    ASSERT_EQ(events.size(), 1u) << label;
    EXPECT_EQ(events[0].payload, R"({"sign_in_token":"tok-123"})");
  }
}

// A folder on the front of PATH whose "xdg-open" writes its argument to a file, for as long as
// the fixture lives.
class StandInOpener {
 public:
  StandInOpener() {
    char pattern[] = "/tmp/program-opener-XXXXXX";
    dir_ = mkdtemp(pattern);
    log_ = dir_ / "opened.txt";
    const auto opener = dir_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << log_.string() << "'\n";
    chmod(opener.c_str(), 0700);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInOpener() {
    setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::string opened() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_, log_;
  std::string old_path_;
};

// A random version-4 UUID in lower-case hyphenated form.
bool is_uuid_v4(const std::string& text) {
  if (text.size() != 36 || text[14] != '4' || std::string("89ab").find(text[19]) == std::string::npos) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (text[i] == '-')) return false;
    if (!hyphen && std::string("0123456789abcdef").find(text[i]) == std::string::npos) return false;
  }
  return true;
}

// The whole road of the page's call, the task that the dispatcher starts included: the state
// comes back, the desktop's opener got the authorize URL, and the program answers on.
TEST(SignInCommands, AStartedSignInAnswersItsStateAndTheProgramRunsOn) {
  StandInOpener opener;
  RunningProgram program;
  for (int round = 0; round < 2; ++round) {
    auto answer = program.call("main", "start_oauth_flow",
                               json{{"clerkHost", "https://clerk.example"}, {"clientId", "client-1"},
                                    {"redirectUri", "brindlewick://auth"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    ASSERT_TRUE(answer.value.is_string());
    const std::string state = answer.value.get<std::string>();
    EXPECT_TRUE(is_uuid_v4(state)) << state;
    EXPECT_EQ(opener.opened(), "https://clerk.example/oauth/authorize?client_id=client-1&redirect_uri=brindlewick://auth"
                               "&response_type=code&scope=openid%20email%20profile&state=" +
                                   state);
  }
  auto next = program.call("main", "check_screen_capture_permission", json::object());
  EXPECT_TRUE(next.ok) << next.value.dump();
}

TEST(SignInCommands, ArgumentsAreReadInOrderAndTheFirstFailureAnswers) {
  RunningProgram program;
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"handle_auth_callback", json::object(),
       "invalid args `code` for command `handle_auth_callback`: command handle_auth_callback missing required key code"},
      {"handle_auth_callback", json{{"code", "c"}, {"authState", 1}},
       "invalid args `authState` for command `handle_auth_callback`: invalid type: integer `1`, expected a string"},
      {"initialize_auth_config", json{{"redirectUri", 5}},
       "invalid args `backendUrl` for command `initialize_auth_config`: command initialize_auth_config missing "
       "required key backendUrl"},
      {"initialize_auth_config", json{{"backendUrl", "https://b"}, {"redirectUri", nullptr}},
       "invalid args `redirectUri` for command `initialize_auth_config`: invalid type: null, expected a string"},
      {"start_oauth_flow", json{{"clientId", "x"}, {"redirectUri", "y"}},
       "invalid args `clerkHost` for command `start_oauth_flow`: command start_oauth_flow missing required key clerkHost"},
      {"start_oauth_flow", json{{"clerkHost", "h"}, {"clientId", false}},
       "invalid args `clientId` for command `start_oauth_flow`: invalid type: boolean `false`, expected a string"},
      {"handle_auth_callback", json{{"code", "c"}, {"authState", "s"}}, "Backend URL not configured"},
  };
  for (const auto& c : cases) {
    auto answer = program.call("main", c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.value, c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(auth_settings(*program.state).empty());
}

TEST(CaptureCommands, PermissionQuestionsAnswerABoolean) {
  RunningProgram program;
  for (const char* command : {"check_screen_capture_permission", "request_screen_capture_permission"}) {
    auto answer = program.call("main", command, json{{"ignored", 1}});
    EXPECT_TRUE(answer.ok) << command;
    EXPECT_TRUE(answer.value.is_boolean()) << command << ": " << answer.value.dump();
  }
}

TEST(PlayNotificationSound, IsAnsweredOnTheMainThreadWithItsErrors) {
  const auto missing_dir = std::filesystem::temp_directory_path() / "bw-program-no-sound";
  std::filesystem::create_directories(missing_dir);
  struct Case {
    sound::ResourceDirResolver resolver;
    std::string error;
  };
  const Case cases[] = {
      {[]() -> shell::Result<std::filesystem::path> { return shell::make_error("unknown path"); },
       "Failed to resolve resource directory: unknown path"},
      {[missing_dir]() -> shell::Result<std::filesystem::path> { return missing_dir; },
       "Audio file not found at: \"" + (missing_dir / "audio/notification.mp3").string() + "\""},
  };
  for (const auto& c : cases) {
    RunningProgram::Options options;
    options.environment = std::make_shared<CommandEnvironment>(shell::HttpClientOptions{}, c.resolver);
    RunningProgram program(std::move(options));
    auto answer = program.call("main", "play_notification_sound", json{{"appHandle", 1}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
  }
  std::filesystem::remove_all(missing_dir);
}

}  // namespace
}  // namespace brindlewick
