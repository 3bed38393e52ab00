#pragma once
// A small application on the headless backend with the event, single-instance and deep-link
// services and the program's relays, as the program's start-up wires them.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/deep_link_relay.hpp"
#include "commands/notification_relay.hpp"
#include "commands/second_instance.hpp"
#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/headless.hpp"
#include "shell/services/deep_link.hpp"
#include "shell/services/event.hpp"
#include "shell/services/single_instance.hpp"

namespace deeplink_test {

inline const char* const kGranted[] = {
    "plugin:event|emit",          "plugin:event|emit_to",   "plugin:event|listen",
    "plugin:event|unlisten",      "plugin:deep-link|get_current", "plugin:deep-link|register",
};

inline std::shared_ptr<shell::PermissionAuthority> page_permissions() {
  shell::ResolvedPermissions resolved;
  for (const char* command : kGranted) {
    resolved.allowed_commands[command].push_back(shell::GrantEntry{true, {}, {"main", "tray-window"}, {}, {}});
  }
  return shell::PermissionAuthority::create({}, std::move(resolved)).value();
}

// A fresh identifier per call, so that every application has a socket path of its own.
inline std::string unique_identifier() {
  static std::atomic<int> counter{0};
  return "org.example.deeplink-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

struct Options {
  std::string identifier = unique_identifier();
  bool main_window = true;
  bool tray_window = true;
  nlohmann::json deep_link_settings = {{"desktop", {{"schemes", {"brindlewick"}}}}};
  shell::SecondInstanceCallback second_instance = brindlewick::on_second_instance;
  // Where the notification relay writes its lines (nullptr: the process's own streams).
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

inline shell::AppContext context_for(const Options& options) {
  shell::AppContext context;
  context.config.product_name = "Example";
  context.config.version = "1.0.0";
  context.config.identifier = options.identifier;
  context.config.frontend_url = "https://app.example.org/";
  if (options.main_window) {
    shell::WindowConfig main;
    main.options.label = "main";
    context.config.windows.push_back(main);
  }
  if (options.tray_window) {
    shell::WindowConfig tray;
    tray.options.label = "tray-window";
    tray.options.visible = false;
    context.config.windows.push_back(tray);
  }
  context.config.plugins["deep-link"] = options.deep_link_settings;
  context.permissions = page_permissions();
  return context;
}

// The services in the program's order (the event service is the shell's own and comes first),
// and a setup step that subscribes the relays as the program's setup step does.
inline shell::Builder builder_for(const Options& options, std::function<void(shell::App&)> after_setup = {}) {
  shell::Builder builder;
  builder.service(std::make_unique<shell::EventService>());
  builder.service(std::make_unique<shell::SingleInstanceService>(options.second_instance));
  builder.service(std::make_unique<shell::DeepLinkService>());
  std::FILE* out = options.out;
  std::FILE* err = options.err;
  builder.setup([after_setup, out, err](shell::App& app) {
    // Weak handles: the listeners live in the application and must not keep it alive.
    std::weak_ptr<shell::detail::AppCore> weak = app.core();
    auto status = shell::DeepLinkService::on_open_url(app, [weak](const shell::Event& event) {
      if (auto core = weak.lock()) brindlewick::handle_opened_urls(shell::App(core), event);
    });
    if (!status.ok()) return status;
    app.listen_any("notification-click", [weak, out, err](const shell::Event& event) {
      auto core = weak.lock();
      if (!core) return;
      if (out) {
        brindlewick::relay_notification_click(shell::App(core), event, out, err);
      } else {
        brindlewick::relay_notification_click(shell::App(core), event);
      }
    });
    if (after_setup) after_setup(app);
    return shell::Status{};
  });
  return builder;
}

// The application running in a thread of its own, which is its main thread.
class TestApp {
 public:
  explicit TestApp(Options options = {}, std::function<void(shell::App&)> after_setup = {})
      : options_(std::move(options)), backend(shell::headless::make_headless_backend()) {
    std::promise<shell::App> app_promise;
    auto app_future = app_promise.get_future();
    auto builder = builder_for(options_, [&app_promise, after_setup](shell::App& running) {
      if (after_setup) after_setup(running);
      app_promise.set_value(running);
    });
    builder.backend(backend);
    thread_ = std::thread([this, b = std::move(builder), c = context_for(options_)]() mutable {
      auto result = b.run(std::move(c));
      if (!result.ok()) start_error_ = result.error();
      ended_.set_value();
    });
    auto ready = app_future.wait_for(std::chrono::seconds(30));
    if (ready == std::future_status::ready) {
      app = app_future.get();
      backend->wait_until_ready();
      backend->sync();  // what the setup step queued
    }
  }
  ~TestApp() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    if (app.core()) app.exit(0);
    thread_.join();
    app = shell::App(nullptr);
  }

  const Options& options() const { return options_; }
  std::string socket_path() const { return shell::single_instance_socket_path(options_.identifier); }
  shell::SingleInstanceService* guard() const {
    return dynamic_cast<shell::SingleInstanceService*>(app.service(shell::SingleInstanceService::kName));
  }

  // The page of `label` subscribes to `event` through the event service; answers its handler.
  uint64_t page_listen(const std::string& label, const std::string& event, uint64_t handler) {
    auto answer = backend->invoke_and_wait(label, "plugin:event|listen",
                                           nlohmann::json{{"event", event}, {"handler", handler}});
    return answer.ok ? answer.value.get<uint64_t>() : 0;
  }

  // Payloads of `event` that the page of `label` received, in order.
  std::vector<std::string> received(const std::string& label, const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& r : backend->events(label, event)) out.push_back(r.payload);
    return out;
  }

 private:
  Options options_;

 public:
  std::shared_ptr<shell::headless::HeadlessBackend> backend;
  shell::App app{nullptr};

 private:
  std::promise<void> ended_;
  std::string start_error_;
  std::thread thread_;
};

}  // namespace deeplink_test
