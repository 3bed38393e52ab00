// The program's start-up from end to end on the headless backend, and its failure paths.

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <thread>

#include "lib/context_thread.hpp"
#include "lib/startup.hpp"
#include "program_harness.hpp"

namespace brindlewick {
namespace {

using testing::test_context;
using testing::test_tray_icon_png;

Startup startup_on(std::shared_ptr<shell::headless::HeadlessBackend> backend,
                   std::function<shell::Result<shell::AppContext>()> build = [] { return shell::Result(test_context()); }) {
  return Startup{std::move(backend), std::move(build), test_tray_icon_png()};
}

TEST(Startup, OpensTheMainWindowTheHiddenTrayAndTheIconAndHidesWindowsOnClose) {
  auto backend = shell::headless::make_headless_backend();
  backend->set_monitors({testing::retina_display()});
  std::promise<int> exit_code;
  std::thread main_thread([&] { exit_code.set_value(start(startup_on(backend))); });
  ASSERT_TRUE(backend->wait_until_ready());

  auto main = backend->window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->url, "https://app.brindlewick.io/");
  EXPECT_EQ(main->options.width, 1500);
  EXPECT_EQ(main->options.height, 900);
  EXPECT_TRUE(main->options.transparent);
  EXPECT_FALSE(main->options.decorations);
  EXPECT_TRUE(main->visible);

  auto tray = backend->window("tray-window");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->url, "https://app.brindlewick.io/tray");
  EXPECT_FALSE(tray->visible);
  EXPECT_TRUE(backend->tray().has_value());

  // The placement service is registered: a click opens the tray window at the icon.
  backend->send_tray_event(testing::left_click({{2400, 0}, {44, 44}}));
  backend->sync();
  EXPECT_TRUE(backend->window("tray-window")->visible);
  EXPECT_EQ(backend->window("tray-window")->position, (shell::PhysicalPosition{1602, 0}));

  // Commands reach the dispatcher.
  auto answer = backend->invoke_and_wait("main", "update_current_space_url", nlohmann::json{{"newSpaceUrl", "acme"}});
  EXPECT_TRUE(answer.ok);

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
  int code = start(startup_on(backend, [] { return shell::Result<shell::AppContext>(shell::make_error("bad capability")); }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "bad capability\nthe generated application context failed during its creation\n");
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
