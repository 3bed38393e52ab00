// The operating-system information and process-control services, from a page.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>

#include "service_fixture.hpp"
#include "shell/services/os.hpp"
#include "shell/services/process.hpp"

namespace shell {
namespace {

using testing::RunningApp;
using testing::ScratchHome;
using testing::service_context;

// The locale variables are fixed before the app starts so every answer comes from the test, not
// the host. LC_ALL and LC_MESSAGES are set empty, and under the POSIX precedence an empty value
// counts as unset, so LANG decides the locale.
TEST(OsService, AnswersEachCommandFromThePage) {
  ScratchHome home;
  auto release = home.root / "os-release";
  // VERSION_ID is written with double quotes, so the expected "12" below shows that the service
  // strips them.
  ScratchHome::write(release, "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "", 1);
  ::setenv("LANG", "de_AT.UTF-8", 1);
  Builder builder;
  // The service is given a one-entry list holding only the scratch os-release file.
  builder.service(std::make_unique<OsService>(std::vector<std::string>{release.string()}));
  const std::vector<std::string> commands = {"arch", "exe_extension", "family", "locale", "os_type", "platform",
                                             "version"};
  std::vector<std::string> keys;
  // Only these seven commands are granted to "main". Leaving out hostname lets the ACL refusal be
  // checked below.
  for (const auto& c : commands) keys.push_back("plugin:os|" + c);
  RunningApp app(std::move(builder), service_context(keys));
  // arch is compared with os_info::arch() itself because it depends on the build machine. "de-AT"
  // is LANG's de_AT.UTF-8 turned into a BCP 47 tag, with the encoding dropped.
  const std::pair<const char*, nlohmann::json> expected[] = {
      {"arch", std::string(os_info::arch())}, {"exe_extension", ""}, {"family", "unix"}, {"locale", "de-AT"},
      {"os_type", "linux"},                 {"platform", "linux"},  {"version", "12"},
  };
  for (const auto& [command, value] : expected) {
    auto answer = app.backend->invoke_and_wait("main", std::string("plugin:os|") + command, nlohmann::json::object());
    EXPECT_TRUE(answer.ok) << command;
    EXPECT_EQ(answer.value, value) << command;
  }
  ::setenv("LANG", "C.UTF-8", 1);
  // LANG changed after start, and the locale answer follows it. So the variable is read at call
  // time, and C.UTF-8 maps to no tag, giving null.
  EXPECT_EQ(app.backend->invoke_and_wait("main", "plugin:os|locale", nlohmann::json::object()).value, nullptr);
  // Not granted: the host name.
  auto hostname = app.backend->invoke_and_wait("main", "plugin:os|hostname", nlohmann::json::object());
  EXPECT_FALSE(hostname.ok);
  // The refusal comes as a failed answer whose value is this exact text.
  EXPECT_EQ(hostname.value, "Command plugin:os|hostname not allowed by ACL");
  ::unsetenv("LANG");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
}

TEST(OsService, LocaleNamesBecomeBcp47Tags) {
  // "_" becomes "-", a ".encoding" suffix is dropped, "@latin" becomes the script subtag Latn
  // placed before the region, "@euro" is dropped and the numeric region 419 is kept. C, POSIX,
  // empty text, a one-letter language and a three-letter region all give nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"en_US.UTF-8", "en-US"}, {"pt_BR", "pt-BR"},          {"de", "de"},          {"sr_RS.UTF-8@latin", "sr-Latn-RS"},
      {"es_419.UTF-8", "es-419"}, {"fr_FR@euro", "fr-FR"},   {"C", std::nullopt},   {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt}, {"", std::nullopt},         {"x_US", std::nullopt}, {"en_USA", std::nullopt},
  };
  for (const auto& [posix, tag] : cases) EXPECT_EQ(os_info::bcp47_from_posix(posix), tag) << posix;
}

TEST(OsService, OsReleaseValuesLoseTheirQuotes) {
  // The text mixes single quotes, double quotes with backslash-escaped inner quotes, and bare
  // values.
  const char* text = "ID=arch\nVERSION_ID='2024.1'\nPRETTY_NAME=\"A \\\"quoted\\\" name\"\nBUILD_ID=rolling\n";
  EXPECT_EQ(os_info::os_release_value(text, "VERSION_ID"), "2024.1");
  EXPECT_EQ(os_info::os_release_value(text, "PRETTY_NAME"), "A \"quoted\" name");
  EXPECT_EQ(os_info::os_release_value(text, "ID"), "arch");
  // VERSION is a prefix of VERSION_ID yet yields nullopt, so a key must match as a whole.
  EXPECT_EQ(os_info::os_release_value(text, "VERSION"), std::nullopt);
}

// Records when the loop's end reached it.
class ExitRecorder : public Service {
 public:
  // order_ is not owned; the counter it points to must outlive the recorder and is shared with the
  // relaunch hook.
  explicit ExitRecorder(std::atomic<int>* order) : order_(order) {}
  std::string_view name() const override { return "recorder"; }
  // saved_at takes the next number from the shared counter, so it can be compared with the
  // relaunch hook's number. A value of 0 means on_exit never ran.
  void on_exit(App&) override { saved_at = ++*order_; }
  int saved_at = 0;

 private:
  std::atomic<int>* order_;
};

TEST(ProcessService, ExitEndsTheLoopWithTheCodeAfterTheServicesSaved) {
  std::atomic<int> order{0};
  auto recorder = std::make_unique<ExitRecorder>(&order);
  auto* seen = recorder.get();
  Builder builder;
  builder.service(std::make_unique<ProcessService>()).service(std::move(recorder));
  // The relaunch fails, so if exit wrongly took the restart path the run would end with 1 rather
  // than 7.
  builder.relaunch([] { return Status(make_error("no restart was asked for")); });
  RunningApp app(std::move(builder), service_context({"plugin:process|exit", "plugin:process|restart"}));
  auto answer = app.backend->invoke_and_wait("main", "plugin:process|exit", nlohmann::json{{"code", 7}});
  EXPECT_TRUE(answer.ok);
  auto ended = app.wait_for_end();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, 7);
  // A value of 1 means on_exit ran, and it was the first to use the counter.
  EXPECT_EQ(seen->saved_at, 1);
}

TEST(ProcessService, BadExitCodesChangeNothing) {
  Builder builder;
  builder.service(std::make_unique<ProcessService>());
  RunningApp app(std::move(builder), service_context({"plugin:process|exit"}));
  // 1 << 40 is 1099511627776, beyond a 32-bit int's 2147483647. Along with a string, a fraction
  // and an array, each of these must be refused.
  for (const nlohmann::json& code : {nlohmann::json("1"), nlohmann::json(1.5), nlohmann::json(int64_t{1} << 40),
                                     nlohmann::json::array()}) {
    auto answer = app.backend->invoke_and_wait("main", "plugin:process|exit", nlohmann::json{{"code", code}});
    EXPECT_FALSE(answer.ok) << code;
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `code` for command `exit`")) << answer.value;
  }
  // Still running: a later call is answered.
  auto answer = app.backend->invoke_and_wait("main", "plugin:process|nothing", nlohmann::json::object());
  EXPECT_EQ(answer.value, "Command plugin:process|nothing not allowed by ACL");
  // stop asks for exit(0). Ending with 0 confirms that none of the refused codes was kept.
  auto ended = app.stop();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(*ended, 0);
}

TEST(ProcessService, RestartStartsTheNextProcessOnlyAfterEveryServiceSaved) {
  std::atomic<int> order{0};
  auto recorder = std::make_unique<ExitRecorder>(&order);
  auto* seen = recorder.get();
  int started_at = 0;
  Builder builder;
  builder.service(std::make_unique<ProcessService>()).service(std::move(recorder));
  // started_at and order are captured by reference. They are declared before app, so they outlive
  // the run thread, which RunningApp's destructor joins.
  builder.relaunch([&] {
    started_at = ++order;
    return Status{};
  });
  RunningApp app(std::move(builder), service_context({"plugin:process|restart"}));
  EXPECT_TRUE(app.backend->invoke_and_wait("main", "plugin:process|restart", nlohmann::json::object()).ok);
  auto ended = app.wait_for_end();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(*ended, 0);
  EXPECT_EQ(seen->saved_at, 1);
  // on_exit took 1 and the relaunch took 2, so the next process started only after the services
  // saved.
  EXPECT_EQ(started_at, 2);
}

TEST(ProcessService, AFailedRestartEndsWithAFailureStatus) {
  Builder builder;
  builder.service(std::make_unique<ProcessService>());
  builder.relaunch([] { return Status(make_error("exec format error")); });
  RunningApp app(std::move(builder), service_context({"plugin:process|restart"}));
  // The command still answers ok. The relaunch failure shows only in the run's result.
  EXPECT_TRUE(app.backend->invoke_and_wait("main", "plugin:process|restart", nlohmann::json::object()).ok);
  auto ended = app.wait_for_end();
  ASSERT_TRUE(ended.ok());
  // The result is ok, not an error, and it carries exit code 1.
  EXPECT_EQ(*ended, 1);
}

}  // namespace
}  // namespace shell
