// The single-instance guard under load and at the end of a run: slow peers, starts at the same
// moment, squatted lock files, and the system's stop signals.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "child_process.hpp"
#include "shell/services/single_instance.hpp"
#include "socket_util.hpp"
#include "test_app.hpp"

namespace {

using deeplink_test::ChildProcess;
using nlohmann::json;
using namespace std::string_literals;

std::unique_ptr<ChildProcess> launch(const std::string& identifier, std::vector<std::string> args = {}) {
  return std::make_unique<ChildProcess>(DEEPLINK_INSTANCE_DRIVER, args,
                                        std::vector<std::string>{"DEEPLINK_TEST_IDENTIFIER=" + identifier});
}

// The next line of `process` if it begins with `keyword`.
std::optional<json> line_of(ChildProcess& process, const std::string& keyword) {
  auto line = process.read_line();
  if (!line || !line->starts_with(keyword + " ")) {
    ADD_FAILURE() << "expected \"" << keyword << "\", got: " << line.value_or("<end>");
    return std::nullopt;
  }
  return json::parse(line->substr(keyword.size() + 1));
}

// Removes what a run may leave at the guard's paths.
void remove_guard_files(const std::string& identifier) {
  std::error_code ignored;
  std::filesystem::remove_all(shell::single_instance_socket_path(identifier), ignored);
  std::filesystem::remove_all(shell::single_instance_lock_path(identifier), ignored);
}

// A connection to the running instance, blocking at most a second to connect; -1 on failure.
int connect_within_a_second(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  auto address = deeplink_test::address_of(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(InstanceUnderLoad, SlowPeersDoNotDelayAHandOver) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<shell::SecondLaunch> launches;
  deeplink_test::Options options;
  options.second_instance = [&](shell::App&, std::vector<std::string> args, std::string cwd) {
    {
      std::lock_guard lock(mutex);
      launches.push_back({std::move(args), std::move(cwd)});
    }
    cv.notify_all();
  };
  deeplink_test::TestApp app(options);
  const std::string path = app.socket_path();
  ASSERT_TRUE(app.guard()->listening());

  // 200 peers of this user: half say nothing at all, half begin a report and never end it
  // (nor make it one: what they sent is dropped when they go).
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_within_a_second(path);
    ASSERT_GE(fd, 0) << "peer " << i << " could not even connect";
    if (i % 2 == 1) {
      ASSERT_TRUE(deeplink_test::send_all(fd, "/somewhere/still/writ"));
    }
    slow.push_back(fd);
  }

  // A normal second launch hands over (it does not start as an instance of its own) and is
  // reported while the slow peers are still within their own time bound.
  const auto started = std::chrono::steady_clock::now();
  auto second = launch(options.identifier, {"brindlewick://auth/callback?code=C&state=S"});
  std::string output;
  EXPECT_EQ(second->wait(&output), 0);
  EXPECT_EQ(output, "") << "the second launch started as an instance of its own";
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !launches.empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(shell::SingleInstanceService::kReportTimeoutMs))
        << "the hand-over waited for a slow peer";
    ASSERT_EQ(launches.size(), 1u);
    ASSERT_EQ(launches[0].args.size(), 2u);
    EXPECT_EQ(launches[0].args[1], "brindlewick://auth/callback?code=C&state=S");
  }
  for (int fd : slow) ::close(fd);

  // The guard goes on serving: the slow peers took nothing away.
  ASSERT_TRUE(deeplink_test::send_report(path, "/after\0\0prog\0next"s));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return launches.size() == 2; }));
  EXPECT_EQ(launches[1].cwd, "/after");
}

TEST(InstanceUnderLoad, SimultaneousStartsLeaveExactlyOneInstance) {
  constexpr int kRounds = 50;
  constexpr int kStarts = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string identifier = deeplink_test::unique_identifier();
    std::vector<std::unique_ptr<ChildProcess>> starts;
    for (int i = 0; i < kStarts; ++i) starts.push_back(launch(identifier));

    // Each start either becomes the instance ("ready", listening; "launch" lines may come
    // before it) or hands over and ends without a line.
    ChildProcess* instance = nullptr;
    int instances = 0;
    for (auto& start : starts) {
      auto line = start->read_line();
      if (!line) {
        EXPECT_EQ(start->wait(), 0) << "a start that handed over ends with status 0";
        continue;
      }
      ++instances;
      instance = start.get();
      while (line && line->starts_with("launch ")) line = start->read_line();
      ASSERT_TRUE(line && line->starts_with("ready ")) << line.value_or("<end>");
      EXPECT_EQ(json::parse(line->substr(6))["listening"], true) << "a start that did not become the instance "
                                                                     "nor hand over";
    }
    ASSERT_EQ(instances, 1);
    // Every other start reached it: they have all ended, their reports come in shortly.
    int reports = 0;
    for (int attempt = 0; attempt < 500 && reports < kStarts - 1; ++attempt) {
      instance->write_line("show");
      auto line = instance->read_line();
      while (line && line->starts_with("launch ")) line = instance->read_line();
      ASSERT_TRUE(line && line->starts_with("ok ")) << line.value_or("<end>");
      reports = json::parse(line->substr(3))["reports"];
      if (reports < kStarts - 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reports, kStarts - 1) << "every other start reached the instance";
    instance->write_line("quit");
    auto last = instance->read_line();
    while (last && last->starts_with("launch ")) last = instance->read_line();
    EXPECT_TRUE(last && last->starts_with("exit ")) << last.value_or("<end>");
    EXPECT_EQ(instance->wait(), 0);
    EXPECT_FALSE(deeplink_test::lstat_of(shell::single_instance_socket_path(identifier)));
    EXPECT_FALSE(deeplink_test::lstat_of(shell::single_instance_lock_path(identifier)));
    remove_guard_files(identifier);
    if (HasFatalFailure()) return;
  }
}

// A stop request from the system ends the program as a Quit does: every service's exit step
// runs, the process ends with status 0, and the socket and lock files are gone.
TEST(InstanceAtTheEnd, StopSignalsEndTheRunLikeAQuit) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::string identifier = deeplink_test::unique_identifier();
    auto instance = launch(identifier);
    auto ready = line_of(*instance, "ready");
    ASSERT_TRUE(ready);
    ASSERT_EQ((*ready)["listening"], true);
    ASSERT_TRUE(deeplink_test::lstat_of(shell::single_instance_socket_path(identifier)));

    instance->send_signal(signal_number);
    EXPECT_TRUE(line_of(*instance, "exit")) << "the services' exit step ran";
    EXPECT_EQ(instance->wait(), 0) << "ended by the signal instead of the exit path";
    EXPECT_FALSE(deeplink_test::lstat_of(shell::single_instance_socket_path(identifier)));
    EXPECT_FALSE(deeplink_test::lstat_of(shell::single_instance_lock_path(identifier)));

    // The next start becomes the instance at once.
    auto next = launch(identifier);
    auto again = line_of(*next, "ready");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["listening"], true);
    next->write_line("quit");
    EXPECT_EQ(next->wait(), 0);
    remove_guard_files(identifier);
  }
}

// Something at the lock path that is not this user's regular file: the start neither waits on
// it nor writes to it; it runs without listening and leaves the thing as it was.
TEST(InstanceAtTheStart, NeverUsesALockPathItDoesNotOwn) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& lock_path);
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"a symbolic link", [](const std::string& p) {
         std::ofstream(p + ".target") << "keep me";
         ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string identifier = deeplink_test::unique_identifier();
    const std::string lock_path = shell::single_instance_lock_path(identifier);
    c.plant(lock_path);
    const auto before = deeplink_test::lstat_of(lock_path);
    ASSERT_TRUE(before);

    auto process = launch(identifier);
    auto ready = line_of(*process, "ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["listening"], false);
    process->write_line("quit");
    EXPECT_EQ(process->wait(), 0);

    const auto after = deeplink_test::lstat_of(lock_path);
    ASSERT_TRUE(after) << "it is still there";
    EXPECT_EQ(after->st_ino, before->st_ino);
    EXPECT_EQ(after->st_mode, before->st_mode);
    std::error_code ignored;
    std::filesystem::remove(lock_path + ".target", ignored);
    remove_guard_files(identifier);
  }
}

}  // namespace
