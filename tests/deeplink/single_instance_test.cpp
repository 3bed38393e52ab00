// The single-instance guard inside the running instance: its socket, the reports of later
// processes, and what it refuses.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "shell/services/single_instance.hpp"
#include "socket_util.hpp"
#include "test_app.hpp"

namespace {

using deeplink_test::TestApp;
using namespace std::string_literals;

// The later launches that the program's callback was given.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<shell::SecondLaunch> launches;

  shell::SecondInstanceCallback callback() {
    return [this](shell::App&, std::vector<std::string> args, std::string cwd) {
      {
        std::lock_guard lock(mutex);
        launches.push_back({std::move(args), std::move(cwd)});
      }
      cv.notify_all();
    };
  }
  // Waits for the n-th launch (a generous bound keeps a broken guard from hanging the test).
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return launches.size() >= n; });
  }
  std::vector<shell::SecondLaunch> snapshot() {
    std::lock_guard lock(mutex);
    return launches;
  }
};

deeplink_test::Options with_inbox(Inbox& inbox) {
  deeplink_test::Options options;
  options.second_instance = inbox.callback();
  return options;
}

TEST(SingleInstanceSocketPath, IsNamedAfterTheIdentifierInTheRuntimeFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved != nullptr ? saved : "";
  struct Case {
    const char* runtime;  // nullptr: unset
    const char* identifier;
    const char* path;
  };
  for (const Case& c : {Case{"/run/user/1000", "io.brindlewick.app", "/run/user/1000/io_brindlewick_app_si.sock"},
                        Case{"/run/user/7/", "org.my-company.tool-2", "/run/user/7/org_my_company_tool_2_si.sock"},
                        Case{nullptr, "io.brindlewick.app", "/tmp/io_brindlewick_app_si.sock"},
                        Case{"", "io.brindlewick.app", "/tmp/io_brindlewick_app_si.sock"}}) {
    if (c.runtime != nullptr) {
      setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(shell::single_instance_socket_path(c.identifier), c.path) << (c.runtime ? c.runtime : "(unset)");
  }
  if (saved != nullptr) {
    setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(SingleInstance, ListensOnAnOwnerOnlySocketAndReportsEveryLaterLaunch) {
  Inbox inbox;
  std::string path;
  {
    TestApp app(with_inbox(inbox));
    path = app.socket_path();
    ASSERT_TRUE(app.guard()->listening());
    auto info = deeplink_test::lstat_of(path);
    ASSERT_TRUE(info);
    EXPECT_TRUE(S_ISSOCK(info->st_mode));
    EXPECT_EQ(info->st_mode & 0777, 0600u);
    EXPECT_EQ(info->st_uid, ::geteuid());

    ASSERT_TRUE(deeplink_test::send_report(path, "/home/user\0\0/usr/bin/prog\0brindlewick://a\0\0last"s));
    ASSERT_TRUE(deeplink_test::send_report(path, "\0\0/usr/bin/prog"s));
    ASSERT_TRUE(inbox.wait_for(2));
    auto launches = inbox.snapshot();
    EXPECT_EQ(launches[0].cwd, "/home/user");
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"/usr/bin/prog", "brindlewick://a", "", "last"}));
    EXPECT_EQ(launches[1].cwd, "");
    EXPECT_EQ(launches[1].args, std::vector<std::string>{"/usr/bin/prog"});
  }
  EXPECT_FALSE(deeplink_test::lstat_of(path)) << "the socket file is removed at exit";
}

TEST(SingleInstance, DropsBadReportsWithoutHangingOrStoppingTheGuard) {
  Inbox inbox;
  TestApp app(with_inbox(inbox));
  const std::string path = app.socket_path();

  EXPECT_TRUE(deeplink_test::send_report(path, "no separator at all"));
  EXPECT_TRUE(deeplink_test::send_report(path, "cwd\0one NUL only"s));
  EXPECT_TRUE(deeplink_test::send_report(path, ""));
  // Larger than the bound: the guard stops reading and drops the connection.
  std::string flood = "cwd\0\0prog\0"s + std::string(shell::SingleInstanceService::kMaxReportBytes, 'x');
  (void)deeplink_test::send_report(path, flood);
  // A client that never finishes its report is given up after the time bound.
  int slow = deeplink_test::connect_to(path);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(deeplink_test::send_all(slow, "cwd\0\0never ends"s));

  ASSERT_TRUE(deeplink_test::send_report(path, "good\0\0prog\0arg"s));
  ASSERT_TRUE(inbox.wait_for(1));
  // The good one is the only one; the slow client is still open (a report it finished by
  // closing would count).
  app.backend->sync();
  auto launches = inbox.snapshot();
  ::close(slow);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].cwd, "good");
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"prog", "arg"}));
}

TEST(SingleInstance, DoesNotHearPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Inbox inbox;
  TestApp app(with_inbox(inbox));
  const std::string path = app.socket_path();
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // open the file so that the peer check alone decides

  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = deeplink_test::connect_to(path);
    if (fd < 0) ::_exit(3);
    const char report[] = "evil\0\0prog\0brindlewick://evil";
    (void)!::send(fd, report, sizeof(report) - 1, MSG_NOSIGNAL);  // the guard may have closed it already
    ::close(fd);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's process could not even connect";

  ASSERT_TRUE(deeplink_test::send_report(path, "mine\0\0prog"s));
  ASSERT_TRUE(inbox.wait_for(1));
  auto launches = inbox.snapshot();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].cwd, "mine");
}

TEST(SingleInstance, ReplacesAStaleSocketFile) {
  Inbox inbox;
  auto options = with_inbox(inbox);
  const std::string path = shell::single_instance_socket_path(options.identifier);
  deeplink_test::bind_socket(path, /*listen=*/false);  // left behind by a crashed instance
  ASSERT_TRUE(deeplink_test::lstat_of(path));

  TestApp app(options);
  ASSERT_TRUE(app.guard()->listening());
  EXPECT_EQ(deeplink_test::lstat_of(path)->st_mode & 0777, 0600u);
  ASSERT_TRUE(deeplink_test::send_report(path, "\0\0prog"s));
  EXPECT_TRUE(inbox.wait_for(1));
}

}  // namespace
