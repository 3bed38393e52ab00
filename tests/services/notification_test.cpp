// Notifications: without a notification service on the bus, and with python3-dbusmock's
// notification daemon on a private session bus.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "services_app.hpp"

// posix_spawnp hands this environment to every child. That is how the mock daemon receives the
// DBUS_SESSION_BUS_ADDRESS set by a ScopedEnv.
extern char** environ;

namespace services_test {
namespace {

using nlohmann::json;
using shell::testing::RunningApp;

// folder is declared before app, so it is constructed first. The initializer builder(folder.path)
// depends on that member order.
struct NotificationApp {
  NotificationApp() : app(builder(folder.path), context()) {}
  // Adds the "plugin:notification|" prefix, sends the call from window "main" and blocks until the
  // answer arrives.
  shell::headless::Answer call(const std::string& command, json args) {
    return app.backend->invoke_and_wait("main", "plugin:notification|" + command, std::move(args));
  }
  ScratchFolder folder;
  RunningApp app;
};

// The environment variable for the time of a test.
struct ScopedEnv {
  // Remembers the earlier value, if there was one, before overwriting it. name_ keeps only the
  // pointer it is given, so the name must outlive the object; the tests pass string literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Puts back the remembered value, or removes the variable if it was unset before the constructor
  // ran.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// posix_spawnp looks argv[0] up on PATH. When stdout_fd is given, it becomes the child's standard
// output. args is taken by value, so the data() pointers stay valid until the spawn returns. The
// result is -1 if the spawn fails.
pid_t spawn(std::vector<std::string> args, int stdout_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs the command through the shell and collects its standard output until EOF. It returns an
// empty string if popen fails, and the exit status is discarded.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// A private session bus with the mock notification daemon on it.
class MockNotificationBus {
 public:
  // dbus-daemon writes its address to fd 1, which is the pipe, and the first read takes that line.
  // The trailing newline is stripped before the address goes into DBUS_SESSION_BUS_ADDRESS. The
  // mock is spawned only after that, so it joins the private bus. Readiness is then polled up to
  // 100 times, 50 ms apart, which allows about 5 s.
  MockNotificationBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, out[1]);
    ::close(out[1]);
    char buffer[512] = {};
    ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    // With no address there is nothing to point the environment at. The constructor returns with
    // the environment unchanged and no mock started.
    if (n <= 0) return;
    address = std::string(buffer, static_cast<size_t>(n));
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
    mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
    // The loop stops early as soon as the notification name has an owner.
    for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stops the mock before the bus and reaps each process. env_ is destroyed after this body runs,
  // so the old environment comes back only once both children are gone.
  ~MockNotificationBus() {
    for (pid_t pid : {mock_, bus_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  // Asks the bus daemon whether anyone owns org.freedesktop.Notifications and looks for "true" in
  // the reply. stderr is discarded, so a failed call counts as not ready.
  bool ready() const {
    return run_output("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                      "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null")
               .find("true") != std::string::npos;
  }
  // GetCalls returns the method calls the mock has recorded. stderr is merged in, so a failing
  // call still shows its error in assertion messages.
  std::string calls() const {
    return run_output("gdbus call --session --dest org.freedesktop.Notifications --object-path "
                      "/org/freedesktop/Notifications --method org.freedesktop.DBus.Mock.GetCalls 2>&1");
  }
  // args is wrapped in double quotes and becomes one shell word. For example, "us" with "[<uint32
  // 1>, <'yes'>]" emits ActionInvoked for notification 1 with action "yes".
  void emit(const std::string& signal, const std::string& signature, const std::string& args) const {
    (void)run_output("gdbus call --session --dest org.freedesktop.Notifications --object-path "
                     "/org/freedesktop/Notifications --method org.freedesktop.DBus.Mock.EmitSignal "
                     "org.freedesktop.Notifications " + signal + " " + signature + " \"" + args + "\" 2>&1");
  }
  std::string address;

 private:
  pid_t bus_ = -1;
  pid_t mock_ = -1;
  std::optional<ScopedEnv> env_;
};

// Wall-clock milliseconds since the epoch, the same base as the absolute "at" time of a schedule.
double now_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Succeeds only if python3 can import dbusmock.
bool have_dbusmock() { return std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") == 0; }

// Polls up to 200 times with 20 ms pauses, about 4 s in all. It returns as soon as the condition
// holds.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The socket path does not exist, so no notification service can be reached. Every permission
// query then reports denied, and notify fails with an error.
TEST(Notification, WithoutANotificationServicePermissionIsDenied) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlewick-test-bus");
  NotificationApp n;
  EXPECT_EQ(n.call("permission_state", json::object()).value, "denied");
  EXPECT_EQ(n.call("is_permission_granted", json::object()).value, false);
  EXPECT_EQ(n.call("request_permission", json::object()).value, "denied");
  EXPECT_EQ(n.call("check_permissions", json::object()).value, (json{{"display", "denied"}}));
  auto shown = n.call("notify", json{{"title", "Hello"}});
  EXPECT_FALSE(shown.ok);
  EXPECT_NE(shown.value.get<std::string>().find("the notification could not be shown"), std::string::npos);
}

// The bus is unreachable here as well. 1e13 ms is about 317 years, and channel "nope" was never
// created. The final checks show that no failed call left anything pending or created a channel.
// That includes the batch, whose first entry was valid on its own.
TEST(Notification, BadInputGetsAClearErrorAndChangesNothing) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlewick-test-bus");
  NotificationApp n;
  struct Case {
    const char* command;
    json args;
    const char* error_part;
  };
  const Case cases[] = {
      {"notify", json::object(), "invalid args `title` for command `notify`"},
      {"notify", {{"title", 3}}, "invalid args `title`"},
      {"notify", {{"title", std::string(2000, 't')}}, "longer than 1024 bytes"},
      {"notify", {{"title", "t"}, {"body", std::string(70000, 'b')}}, "longer than 65536 bytes"},
      {"notify", {{"title", "t"}, {"id", 0}}, "invalid args `id`"},
      {"notify", {{"title", "t"}, {"schedule", {{"when", 1}}}}, "invalid args `schedule`"},
      {"notify", {{"title", "t"}, {"schedule", {{"in", 1e13}}}}, "more than a year ahead"},
      {"notify", {{"title", "t"}, {"schedule", {{"in", 1000}}}, {"channelId", "nope"}}, "unknown notification channel"},
      {"batch", {{"notifications", {{{"title", "ok"}}, {{"title", 1}}}}}, "invalid args `title`"},
      {"create_channel", {{"name", "x"}}, "invalid args `id`"},
      {"create_channel", {{"id", "c"}, {"name", "x"}, {"importance", 9}}, "invalid args `importance`"},
      {"register_action_types", {{"types", {{{"id", "t"}, {"actions", {{{"id", "default"}, {"title", "x"}}}}}}}},
       "may not be empty or \"default\""},
      {"register_listener", {{"event", "everything"}}, "invalid args `event`"},
      {"cancel", {{"ids", {"one"}}}, "invalid args `ids`"},
      {"delete_channel", json::object(), "invalid args `id`"},
  };
  for (const auto& c : cases) {
    auto answer = n.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump().substr(0, 200);
    EXPECT_NE(answer.value.get<std::string>().find(c.error_part), std::string::npos) << answer.value;
  }
  EXPECT_EQ(n.call("get_pending", json::object()).value, json::array());
  EXPECT_EQ(n.call("list_channels", json::object()).value, json::array());
}

// The given id 41 is returned unchanged. The assertions expect pending entries in due order: A in
// 60 s, B in 120 s, then 41 in an hour.
TEST(Notification, ScheduledNotificationsArePendingUntilCancelled) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlewick-test-bus");
  NotificationApp n;
  auto id = n.call("notify", json{{"title", "Later"}, {"id", 41}, {"schedule", {{"in", 3600000}}}});
  ASSERT_TRUE(id.ok) << id.value;
  EXPECT_EQ(id.value, 41);
  auto ids = n.call("batch", json{{"notifications", {{{"title", "A"}, {"schedule", {{"in", 60000}}}},
                                                     {{"title", "B"}, {"schedule", {{"at", now_ms() + 120000.0}}}}}}});
  ASSERT_TRUE(ids.ok) << ids.value;
  ASSERT_EQ(ids.value.size(), 2u);
  auto pending = n.call("get_pending", json::object()).value;
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0]["title"], "A");
  EXPECT_EQ(pending[2]["id"], 41);
  EXPECT_EQ(n.call("cancel", json{{"ids", {41}}}).value, nullptr);
  EXPECT_EQ(n.call("get_pending", json::object()).value.size(), 2u);
  // cancel without ids clears every remaining scheduled notification.
  EXPECT_EQ(n.call("cancel", json::object()).value, nullptr);
  EXPECT_EQ(n.call("get_pending", json::object()).value, json::array());
}

// The description was not given, so it is listed as an empty string.
TEST(Notification, ChannelsAreNamedDefaults) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlewick-test-bus");
  NotificationApp n;
  EXPECT_TRUE(n.call("create_channel", json{{"id", "alerts"}, {"name", "Alerts"}, {"importance", 4},
                                            {"sound", "bell"}, {"visibility", 0}})
                  .ok);
  auto channels = n.call("list_channels", json::object()).value;
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0], (json{{"id", "alerts"}, {"name", "Alerts"}, {"description", ""}, {"importance", 4},
                               {"sound", "bell"}, {"visibility", 0}}));
  EXPECT_TRUE(n.call("delete_channel", json{{"id", "alerts"}}).ok);
  EXPECT_EQ(n.call("list_channels", json::object()).value, json::array());
}

// The two listen ids let the backend collect each event kind on its own. The recorded D-Bus calls
// must carry the title, the registered action's title and the channel's sound.
TEST(Notification, ThroughTheDesktopsNotificationService) {
  if (!have_dbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed";
  MockNotificationBus bus;
  ASSERT_TRUE(bus.ready());
  NotificationApp n;
  n.app.backend->listen("main", "notification://action-performed", 1);
  n.app.backend->listen("main", "notification://closed", 2);
  EXPECT_EQ(n.call("permission_state", json::object()).value, "granted");
  EXPECT_EQ(n.call("is_permission_granted", json::object()).value, true);
  EXPECT_EQ(n.call("register_listener", json{{"event", "actionPerformed"}}).value, "notification://action-performed");
  ASSERT_TRUE(n.call("register_action_types", json{{"types", {{{"id", "reply"}, {"actions", {{{"id", "yes"}, {"title", "Yes please"}}}}}}}}).ok);
  ASSERT_TRUE(n.call("create_channel", json{{"id", "loud"}, {"name", "Loud"}, {"importance", 4}, {"sound", "bell"}}).ok);
  auto id = n.call("notify", json{{"title", "Build done"}, {"body", "All green"}, {"actionTypeId", "reply"},
                                  {"channelId", "loud"}});
  ASSERT_TRUE(id.ok) << id.value;
  const std::string calls = bus.calls();
  EXPECT_NE(calls.find("Build done"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Yes please"), std::string::npos) << calls;
  EXPECT_NE(calls.find("bell"), std::string::npos) << calls;
  auto active = n.call("get_active", json::object()).value;
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["title"], "Build done");

  // The mock daemon numbers its notifications from 1.
  bus.emit("ActionInvoked", "us", "[<uint32 1>, <'yes'>]");
  // The signal reaches the app asynchronously, so the test polls before reading the event.
  ASSERT_TRUE(eventually([&] { return !n.app.backend->events("main", "notification://action-performed").empty(); }));
  // The mock's id 1 is mapped back to the id that notify returned, and the stored body is sent
  // along with the action.
  auto action = json::parse(n.app.backend->events("main", "notification://action-performed")[0].payload);
  EXPECT_EQ(action["id"], id.value);
  EXPECT_EQ(action["actionId"], "yes");
  EXPECT_EQ(action["notification"]["body"], "All green");

  // The test expects reason code 2 to be reported as "dismissed", and the notification to leave
  // the active list.
  bus.emit("NotificationClosed", "uu", "[<uint32 1>, <uint32 2>]");
  ASSERT_TRUE(eventually([&] { return !n.app.backend->events("main", "notification://closed").empty(); }));
  EXPECT_EQ(json::parse(n.app.backend->events("main", "notification://closed")[0].payload),
            (json{{"id", id.value}, {"reason", "dismissed"}}));
  EXPECT_EQ(n.call("get_active", json::object()).value, json::array());

  // A scheduled one is shown when it is due; remove_active closes it again.
  auto later = n.call("notify", json{{"title", "Soon"}, {"schedule", {{"in", 50}}}});
  ASSERT_TRUE(later.ok);
  // The 50 ms timer fires on its own, so the test polls until the notification moves from pending
  // to active.
  ASSERT_TRUE(eventually([&] { return n.call("get_active", json::object()).value.size() == 1; }));
  EXPECT_EQ(n.call("get_pending", json::object()).value, json::array());
  EXPECT_TRUE(n.call("remove_active", json{{"ids", {later.value}}}).ok);
  // remove_active must reach the daemon as a CloseNotification call.
  EXPECT_NE(bus.calls().find("CloseNotification"), std::string::npos);
  EXPECT_EQ(n.call("get_active", json::object()).value, json::array());
}

}  // namespace
}  // namespace services_test
