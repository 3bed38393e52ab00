// The program's start-up from end to end on the headless backend, and its failure paths.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <thread>

#include "lib/context_thread.hpp"
#include "brindlewick/config/app_context.hpp"
#include "lib/startup.hpp"
#include "program_harness.hpp"

namespace brindlewick {
namespace {

using testing::test_context;
using testing::test_tray_icon_png;

Startup startup_on(std::shared_ptr<shell::headless::HeadlessBackend> backend,
                   std::function<shell::Result<shell::AppContext>()> build = [] { return shell::Result(test_context()); }) {
  Startup startup;
  startup.backend = std::move(backend);
  startup.build_context = std::move(build);
  startup.tray_icon_png = test_tray_icon_png();
  return startup;
}

// The program as `run` starts it: the built-in configuration and menu-bar icon.
TEST(Startup, OpensTheConfiguredMainWindowTheHiddenTrayAndTheIconAndHidesWindowsOnClose) {
  auto expected = config::build_app_context();
  ASSERT_TRUE(expected.ok()) << expected.error();
  const std::string frontend = expected->config.frontend_url;

  auto backend = shell::headless::make_headless_backend();
  backend->set_monitors({testing::retina_display()});
  Startup startup;
  startup.backend = backend;
  startup.build_context = [] {
    auto context = config::build_app_context();
    // A single-instance socket of the test's own: a running Brindlewick is not disturbed.
    if (context.ok()) context->config.identifier = testing::unique_identifier();
    return context;
  };
  startup.tray_icon_png = config::tray_icon_png();
  std::promise<int> exit_code;
  std::thread main_thread([&] { exit_code.set_value(start(std::move(startup))); });
  ASSERT_TRUE(backend->wait_until_ready());

  auto main = backend->window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->url, frontend);
  EXPECT_TRUE(frontend.starts_with("https://") && frontend.ends_with("/")) << frontend;
  EXPECT_EQ(main->options.width, 1500);
  EXPECT_EQ(main->options.height, 900);
  EXPECT_TRUE(main->options.transparent);
  EXPECT_FALSE(main->options.decorations);
  EXPECT_TRUE(main->visible);

  auto tray = backend->window("tray-window");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->url, frontend + "tray");
  EXPECT_FALSE(tray->visible);
  auto icon = backend->tray();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 38u);
  EXPECT_TRUE(icon->icon_as_template);

  // The placement service is registered and its page command granted.
  auto answer = backend->invoke_and_wait("tray-window", "plugin:positioner|set_tray_icon_state",
                                         nlohmann::json{{"position", {{"x", 2400}, {"y", 0}}},
                                                        {"size", {{"width", 44}, {"height", 44}}}});
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  backend->send_tray_event(testing::left_click({{2400, 0}, {44, 44}}));
  backend->sync();
  EXPECT_TRUE(backend->window("tray-window")->visible);
  // Placed at (1602, 0), then kept 8 pixels inside the display.
  EXPECT_EQ(backend->window("tray-window")->position, (shell::PhysicalPosition{1232, 8}));

  // The relays are subscribed: a page's notification click and an opened link reach the pages.
  backend->listen("main", "custom-notification-click", 11);
  backend->listen("main", "navigate-to", 12);
  answer = backend->invoke_and_wait("tray-window", "plugin:event|emit",
                                    nlohmann::json{{"event", "notification-click"}, {"payload", {{"id", 7}}}});
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  answer = backend->invoke_and_wait("main", "plugin:event|emit",
                                    nlohmann::json{{"event", "deep-link://new-url"},
                                                   {"payload", nlohmann::json::array({"brindlewick://projects/1"})}});
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  backend->sync();
  auto clicks = backend->events("main", "custom-notification-click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].payload, R"({"notification_data":"{\"id\":7}"})");
  auto navigations = backend->events("main", "navigate-to");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].payload, R"("/projects/1")");

  // The program's commands reach the dispatcher.
  answer = backend->invoke_and_wait("main", "update_current_space_url", nlohmann::json{{"newSpaceUrl", "acme"}});
  EXPECT_TRUE(answer.ok) << answer.value.dump();

  for (const char* label : {"main", "tray-window"}) {
    backend->send_window_event(label, shell::WindowEvent::close_requested());
    backend->sync();
    auto window = backend->window(label);
    ASSERT_TRUE(window.has_value()) << label;
    EXPECT_FALSE(window->visible) << label;
  }
  EXPECT_FALSE(backend->ended());
  EXPECT_TRUE(backend->tray().has_value());

  backend->quit();
  main_thread.join();
  EXPECT_EQ(exit_code.get_future().get(), 0);
}

TEST(HideOnClose, AWindowOpenedLaterAlsoHidesAndOtherEventsPassUntouched) {
  testing::RunningProgram program;
  shell::WindowOptions later;
  later.label = "later";
  ASSERT_TRUE(program.app.create_window(later).ok());
  program.send("later", shell::WindowEvent::close_requested());
  ASSERT_TRUE(program.backend->window("later").has_value());
  EXPECT_FALSE(program.window("later").visible);

  program.send("main", shell::WindowEvent::focus_changed(false));
  program.send("main", shell::WindowEvent::moved({5, 5}));
  EXPECT_TRUE(program.window("main").visible);
  EXPECT_EQ(program.window("main").hide_count, 0);
}

TEST(Startup, RegistersTheServicesInTheirOrder) {
  auto builder = make_builder(std::make_shared<AppState>(), test_tray_icon_png(), CommandEnvironment::builtin());
  // The services the shell has so far, in their places of the start-up order.
  EXPECT_EQ(builder.service_names(),
            (std::vector<std::string>{"single-instance", "os", "process", "updater", "opener", "notification", "window-state",
                                      "store", "autostart", "positioner", "deep-link", "fs"}));
}

TEST(Startup, TheContextIsBuiltOnAThreadOfItsOwnWithAnEightMebibyteStack) {
  auto backend = shell::headless::make_headless_backend();
  size_t stack = 0;
  char name[32] = {};
  std::thread::id builder_thread;
  auto build = [&]() -> shell::Result<shell::AppContext> {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    pthread_getname_np(pthread_self(), name, sizeof name);
    builder_thread = std::this_thread::get_id();
    backend->quit();  // ends the run as soon as it starts
    return test_context();
  };
  EXPECT_EQ(start(startup_on(backend, build)), 0);
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_STREQ(name, "shell-app-conte");
  EXPECT_NE(builder_thread, std::this_thread::get_id());
}

TEST(Startup, AFailedAssemblyStopsWithStatus101BeforeAnyWindow) {
  auto backend = shell::headless::make_headless_backend();
  ::testing::internal::CaptureStderr();
  int code = start(startup_on(backend, [] {
    auto parts = brindlewick::config::built_in_parts();
    parts.version = "one";
    return brindlewick::config::assemble_app_context(std::move(parts), std::cerr);
  }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  // The assembly's own report, once, then the closing line.
  EXPECT_TRUE(err.starts_with("failed to build the application context: the package version \"one\"")) << err;
  EXPECT_TRUE(err.ends_with("\nthe generated application context failed during its creation\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_FALSE(backend->window("main").has_value());
}

TEST(Startup, AMainWindowThatCannotBeCreatedStopsBeforeSetup) {
  auto backend = shell::headless::make_headless_backend();
  backend->fail_window_creation("main", "no display");
  ::testing::internal::CaptureStderr();
  int code = start(startup_on(backend));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "Failed to setup app: no display\n");
  EXPECT_FALSE(backend->window("tray-window").has_value());
  EXPECT_FALSE(backend->tray().has_value());
}

TEST(Startup, ATrayWindowThatCannotBeCreatedStopsTheProgram) {
  auto backend = shell::headless::make_headless_backend();
  backend->fail_window_creation("tray-window", "out of windows");
  ::testing::internal::CaptureStderr();
  int code = start(startup_on(backend));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "Failed to setup app: Failed to create tray window: out of windows\n");
  EXPECT_FALSE(backend->tray().has_value());
}

}  // namespace
}  // namespace brindlewick
