#pragma once
// A shell running on the headless backend in a thread of its own, which is its main thread.

#include <future>
#include <thread>

#include "shell/app.hpp"
#include "shell/headless.hpp"

namespace shell::testing {

inline AppContext small_context() {
  AppContext context;
  context.config.product_name = "Example";
  context.config.version = "1.0.0";
  context.config.identifier = "org.example.shelltest";
  context.config.frontend_url = "https://app.example.org/";
  WindowConfig main;
  main.options.label = "main";
  main.options.width = 1000;
  main.options.height = 700;
  context.config.windows.push_back(main);
  return context;
}

class RunningApp {
 public:
  explicit RunningApp(Builder builder = Builder(), AppContext context = small_context())
      : backend(headless::make_headless_backend()) {
    std::promise<App> app_promise;
    auto app_future = app_promise.get_future();
    builder.backend(backend).setup([&app_promise](App& running) {
      app_promise.set_value(running);
      return Status{};
    });
    thread_ = std::thread([this, b = std::move(builder), c = std::move(context)]() mutable {
      exit_code_.set_value(b.run(std::move(c)));
    });
    app = app_future.get();
    backend->wait_until_ready();
  }
  ~RunningApp() { (void)stop(); }

  Window window(std::string_view label) const { return *app.get_window(label); }

  // Waits for the loop to end by itself (a page asked for it), without asking for the end.
  Result<int> wait_for_end() {
    if (thread_.joinable()) {
      thread_.join();
      result_ = exit_future_.get();
    }
    return result_;
  }

  Result<int> stop() {
    if (thread_.joinable()) {
      app.exit(0);
      thread_.join();
      result_ = exit_future_.get();
    }
    return result_;
  }

  std::shared_ptr<headless::HeadlessBackend> backend;
  App app{nullptr};

 private:
  std::promise<Result<int>> exit_code_;
  std::future<Result<int>> exit_future_ = exit_code_.get_future();
  Result<int> result_ = 0;
  std::thread thread_;
};

}  // namespace shell::testing
