// Two real processes on the headless backend: a second launch hands itself over to the
// running instance and ends, and the running instance focuses its main window and relays the
// second launch's deep link.

#include <gtest/gtest.h>

#include <fstream>

#include "child_process.hpp"
#include "shell/services/single_instance.hpp"
#include "socket_util.hpp"
#include "test_app.hpp"

namespace {

using deeplink_test::ChildProcess;
using nlohmann::json;

class SecondLaunch : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args = {}) {
    return std::make_unique<ChildProcess>(DEEPLINK_INSTANCE_DRIVER, args,
                                          std::vector<std::string>{"DEEPLINK_TEST_IDENTIFIER=" + identifier});
  }
  // The next line of `process`, which must begin with `keyword`; its JSON.
  static json expect_line(ChildProcess& process, const std::string& keyword) {
    auto line = process.read_line();
    EXPECT_TRUE(line) << "no \"" << keyword << "\" line";
    if (!line || !line->starts_with(keyword + " ")) {
      ADD_FAILURE() << "expected \"" << keyword << "\", got: " << line.value_or("<end>");
      return json();
    }
    return json::parse(line->substr(keyword.size() + 1));
  }
  // A second process ends with status 0 and prints nothing: it never got a window.
  static void expect_handed_over(ChildProcess& second) {
    std::string output;
    EXPECT_EQ(second.wait(&output), 0);
    EXPECT_EQ(output, "");
  }
  // The events that a page received, as [name, payload] pairs.
  static std::vector<std::pair<std::string, std::string>> events(const json& state, const std::string& label) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : state["events"][label]) out.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    return out;
  }

  void TearDown() override {
    ::unlink(path.c_str());
    ::unlink(shell::single_instance_lock_path(identifier).c_str());
  }

  std::string identifier = deeplink_test::unique_identifier();
  std::string path = shell::single_instance_socket_path(identifier);
};

TEST_F(SecondLaunch, FocusesAVisibleMainWindowAndRelaysTheLaunchsDeepLink) {
  auto first = launch();
  json ready = expect_line(*first, "ready");
  ASSERT_EQ(ready["listening"], true);
  ASSERT_EQ(ready["main"]["visible"], true);
  const int focus_count = ready["main"]["focus_count"];

  auto second = launch({"brindlewick://auth/callback?code=C1&state=S1"});
  expect_handed_over(*second);
  json after = expect_line(*first, "launch");
  EXPECT_EQ(after["main"]["focused"], true);
  EXPECT_EQ(after["main"]["focus_count"], focus_count + 1);
  // The program's relay runs within the emission, before the pages get "deep-link://new-url".
  const std::vector<std::pair<std::string, std::string>> relayed = {
      {"deep-link-auth", "{\"code\":\"C1\",\"state\":\"S1\"}"},
      {"navigate-to", "\"/auth/callback?code=C1&state=S1\""},
      {"deep-link://new-url", "[\"brindlewick://auth/callback?code=C1&state=S1\"]"},
  };
  EXPECT_EQ(events(after, "main"), relayed);
  EXPECT_EQ(events(after, "tray-window"), relayed);

  first->write_line("current");
  EXPECT_EQ(expect_line(*first, "current"), json::array({"brindlewick://auth/callback?code=C1&state=S1"}));

  // A launch without a URL only asks for the focus.
  auto third = launch({"--flag1", "--flag2"});
  expect_handed_over(*third);
  json plain = expect_line(*first, "launch");
  EXPECT_EQ(plain["main"]["focus_count"], focus_count + 2);
  EXPECT_EQ(events(plain, "main"), relayed);

  first->write_line("quit");
  EXPECT_EQ(first->wait(), 0);
  EXPECT_FALSE(deeplink_test::lstat_of(path)) << "the socket file is removed at exit";
}

TEST_F(SecondLaunch, WithAMenuBarIconLeavesAHiddenOrMinimizedMainWindowAsItIs) {
  auto first = launch();
  json ready = expect_line(*first, "ready");
  const int focus_count = ready["main"]["focus_count"];
  first->write_line("icon");
  expect_line(*first, "ok");

  first->write_line("hide");
  expect_line(*first, "ok");
  auto second = launch();
  expect_handed_over(*second);
  json hidden = expect_line(*first, "launch");
  EXPECT_EQ(hidden["main"]["visible"], false);
  EXPECT_EQ(hidden["main"]["focused"], false);
  EXPECT_EQ(hidden["main"]["focus_count"], focus_count);

  first->write_line("show");
  expect_line(*first, "ok");
  first->write_line("minimize");
  expect_line(*first, "ok");
  auto third = launch();
  expect_handed_over(*third);
  json minimized = expect_line(*first, "launch");
  EXPECT_EQ(minimized["main"]["minimized"], true);
  EXPECT_EQ(minimized["main"]["focused"], false);
  EXPECT_EQ(minimized["main"]["focus_count"], focus_count);

  first->write_line("quit");
  EXPECT_EQ(first->wait(), 0);
}

// Without a menu-bar icon nothing else could bring the main window back: a new launch does.
TEST_F(SecondLaunch, WithoutAMenuBarIconShowsAndFocusesAHiddenOrMinimizedMainWindow) {
  auto first = launch();
  expect_line(*first, "ready");

  for (const char* put_away : {"hide", "minimize"}) {
    first->write_line(put_away);
    json before = expect_line(*first, "ok");
    ASSERT_FALSE(before["main"]["focused"]) << put_away;
    auto second = launch();
    expect_handed_over(*second);
    json after = expect_line(*first, "launch");
    EXPECT_EQ(after["main"]["visible"], true) << put_away;
    EXPECT_EQ(after["main"]["minimized"], false) << put_away;
    EXPECT_EQ(after["main"]["focused"], true) << put_away;
  }
  first->write_line("quit");
  EXPECT_EQ(first->wait(), 0);
}

TEST_F(SecondLaunch, TheFirstLaunchsDeepLinkReachesThePagesOnceSetUp) {
  auto first = launch({"--flag1", "brindlewick://open/first?code=A&state=B", "https://example.org/ignored"});
  json ready = expect_line(*first, "ready");
  EXPECT_EQ(events(ready, "main"), (std::vector<std::pair<std::string, std::string>>{
                                       {"deep-link-auth", "{\"code\":\"A\",\"state\":\"B\"}"},
                                       {"navigate-to", "\"/open/first?code=A&state=B\""},
                                       {"deep-link://new-url", "[\"brindlewick://open/first?code=A&state=B\"]"},
                                   }));
  first->write_line("current");
  EXPECT_EQ(expect_line(*first, "current"), json::array({"brindlewick://open/first?code=A&state=B"}));
  first->write_line("quit");
  EXPECT_EQ(first->wait(), 0);
}

TEST_F(SecondLaunch, AStaleSocketFileDoesNotStopTheNextStart) {
  deeplink_test::bind_socket(path, /*listen=*/false);  // left by a crashed instance
  ASSERT_TRUE(deeplink_test::lstat_of(path));

  auto first = launch();
  json ready = expect_line(*first, "ready");
  EXPECT_EQ(ready["listening"], true);
  auto second = launch();
  expect_handed_over(*second);
  expect_line(*first, "launch");
  first->write_line("quit");
  EXPECT_EQ(first->wait(), 0);
}

// A file at the socket path that no process of this user made: the program starts normally,
// without listening, never writes to it, and leaves it as it was.
TEST_F(SecondLaunch, NeverUsesASocketPathItDoesNotOwn) {
  struct Case {
    const char* name;
    bool needs_root;
  };
  const Case cases[] = {{"another user's listening socket", true},
                        {"a regular file", false},
                        {"a symbolic link", false},
                        {"a FIFO", false},
                        {"a directory", false}};
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    identifier = deeplink_test::unique_identifier();
    path = shell::single_instance_socket_path(identifier);
    const std::string name = c.name;
    const std::string target = path + ".target";
    int fake = -1;
    if (name == "a regular file") {
      std::ofstream(path) << "keep me";
    } else if (name == "a FIFO") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (name == "a directory") {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else if (name == "a symbolic link") {
      // Links to a listening socket of this very user: still not followed.
      fake = deeplink_test::bind_socket(target, /*listen=*/true);
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    } else {
      fake = deeplink_test::bind_socket(path, /*listen=*/true);
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const auto before = deeplink_test::lstat_of(path);
    ASSERT_TRUE(before) << name;

    auto process = launch({"brindlewick://open"});
    json ready = expect_line(*process, "ready");  // it started; it did not hand itself over
    EXPECT_EQ(ready["listening"], false) << name;
    if (fake >= 0) {
      EXPECT_LT(::accept4(fake, nullptr, nullptr, SOCK_NONBLOCK), 0) << name << ": nobody connected";
      ::close(fake);
    }
    process->write_line("quit");
    EXPECT_EQ(process->wait(), 0) << name;

    const auto after = deeplink_test::lstat_of(path);
    ASSERT_TRUE(after) << name << ": the file is still there";
    EXPECT_EQ(after->st_ino, before->st_ino) << name;
    EXPECT_EQ(after->st_uid, before->st_uid) << name;
    if (S_ISDIR(after->st_mode)) ::rmdir(path.c_str());
    ::unlink(path.c_str());
    ::unlink(target.c_str());
    ::unlink(shell::single_instance_lock_path(identifier).c_str());
  }
}

}  // namespace
