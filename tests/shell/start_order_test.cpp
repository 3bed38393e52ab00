// The start once the loop is ready: the configured windows, then, once the first one's page is
// under way, the services' `on_ready` and the setup hook.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <ostream>
#include <thread>

#include "running_app.hpp"
#include "shell/service.hpp"

namespace shell {
namespace {

// One step of the start as the program saw it, with what the window system showed then.
struct Step {
  std::string what;
  bool main_page_started = false;
  bool second_window = false;
  bool operator==(const Step&) const = default;
  friend void PrintTo(const Step& step, std::ostream* out) {
    *out << step.what << (step.main_page_started ? " (main page started" : " (main page not started")
         << (step.second_window ? ", second window made)" : ", no second window)");
  }
};

struct StartLog {
  std::shared_ptr<headless::HeadlessBackend> backend;
  std::mutex mutex;
  std::vector<Step> steps;

  void add(const std::string& what) {
    auto main = backend->window("main");
    std::lock_guard lock(mutex);
    steps.push_back(Step{what, main && main->page_started, backend->window("second").has_value()});
  }
  std::vector<Step> taken() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

class ReadyRecorder : public Service {
 public:
  explicit ReadyRecorder(std::shared_ptr<StartLog> log) : log_(std::move(log)) {}
  std::string_view name() const override { return "recorder"; }
  void on_ready(App&) override { log_->add("on_ready"); }

 private:
  std::shared_ptr<StartLog> log_;
};

AppContext two_windows() {
  AppContext context = testing::small_context();
  WindowConfig second;
  second.options.label = "second";
  second.options.url = "second.html";
  context.config.windows.push_back(second);
  return context;
}

// Runs the shell on a thread of its own with `setup` as the setup hook; the future gives run's result.
std::future<Result<int>> start(std::shared_ptr<headless::HeadlessBackend> backend, std::shared_ptr<StartLog> log,
                               AppContext context, SetupHook setup, std::thread& main_thread) {
  Builder builder;
  builder.backend(backend).service(std::make_unique<ReadyRecorder>(log)).setup(std::move(setup));
  auto result = std::make_shared<std::promise<Result<int>>>();
  auto future = result->get_future();
  main_thread = std::thread([b = std::move(builder), c = std::move(context), result]() mutable {
    result->set_value(b.run(std::move(c)));
  });
  return future;
}

TEST(Start, SetupRunsOnceTheFirstWindowsPageHasStartedAfterEveryConfiguredWindowAndTheServices) {
  auto backend = headless::make_headless_backend();
  auto log = std::make_shared<StartLog>();
  log->backend = backend;
  std::promise<App> app_promise;
  std::thread main_thread;
  auto result = start(backend, log, two_windows(),
                      [&](App& app) {
                        log->add("setup");
                        app_promise.set_value(app);
                        // What the setup step makes (the tray window) is made as before.
                        WindowOptions tray;
                        tray.label = "tray";
                        tray.visible = false;
                        return app.create_window(tray).ok() ? Status{} : make_error("no tray");
                      },
                      main_thread);
  ASSERT_TRUE(backend->wait_until_ready());
  // Ready means set up: a test (or a page's first command) never finds the setup step still to come.
  EXPECT_EQ(log->taken(), (std::vector<Step>{{"on_ready", true, true}, {"setup", true, true}}));
  ASSERT_TRUE(backend->window("tray").has_value());
  EXPECT_FALSE(backend->window("tray")->visible);

  App app = app_promise.get_future().get();
  backend->sync();
  EXPECT_EQ(log->taken().size(), 2u);  // once, whatever the pages do next
  app.exit(0);
  main_thread.join();
  EXPECT_EQ(result.get().value(), 0);
}

TEST(Start, ASetupThatFailsStillEndsTheRunWithItsTextAfterTheMainPageStarted) {
  auto backend = headless::make_headless_backend();
  auto log = std::make_shared<StartLog>();
  log->backend = backend;
  std::thread main_thread;
  auto result = start(backend, log, testing::small_context(),
                      [&](App&) {
                        log->add("setup");
                        return make_error("Failed to create tray window: out of windows");
                      },
                      main_thread);
  main_thread.join();
  auto ended = result.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), "Failed to setup app: Failed to create tray window: out of windows");
  EXPECT_EQ(log->taken(), (std::vector<Step>{{"on_ready", true, false}, {"setup", true, false}}));
  EXPECT_TRUE(backend->ended());
}

TEST(Start, WithoutAConfiguredWindowSetupStillRuns) {
  auto backend = headless::make_headless_backend();
  auto log = std::make_shared<StartLog>();
  log->backend = backend;
  AppContext context = testing::small_context();
  context.config.windows.clear();
  std::promise<App> app_promise;
  std::thread main_thread;
  auto result = start(backend, log, std::move(context),
                      [&](App& app) {
                        log->add("setup");
                        app_promise.set_value(app);
                        return Status{};
                      },
                      main_thread);
  ASSERT_TRUE(backend->wait_until_ready());
  EXPECT_EQ(log->taken(), (std::vector<Step>{{"on_ready", false, false}, {"setup", false, false}}));
  app_promise.get_future().get().exit(0);
  main_thread.join();
  EXPECT_EQ(result.get().value(), 0);
}

}  // namespace
}  // namespace shell
