// A small program on the headless backend with the services and relays that the two-process
// tests need. Its identifier comes from DEEPLINK_TEST_IDENTIFIER; its arguments are its launch
// arguments. It prints one line per happening, as JSON after a keyword:
//   ready {state}    the event loop runs and the setup step is done (a second process never
//                    gets here: it hands its launch over and exits)
//   launch {state}   a later launch was reported and handled
//   exit {}          the services' exit step ran (the loop ended, by a quit or a signal)
// and answers commands on standard input: hide, show, minimize, icon (puts up a menu-bar
// icon), current, quit. It ends when its loop ends, whatever ended it.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/app_core.hpp"
#include "test_app.hpp"

namespace {

std::mutex print_mutex;
// Later launches that reached the program's callback, counted from the very start (the
// "launch" lines begin only once the setup step has run).
std::atomic<int> reports{0};

void print(const std::string& keyword, const nlohmann::json& value) {
  std::lock_guard lock(print_mutex);
  std::string line = keyword + " " + value.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

const char* const kPageEvents[] = {"deep-link-auth", "navigate-to", "deep-link://new-url"};

nlohmann::json state(shell::headless::HeadlessBackend& backend, const shell::App& app) {
  nlohmann::json out;
  auto* guard = dynamic_cast<shell::SingleInstanceService*>(app.service(shell::SingleInstanceService::kName));
  out["listening"] = guard && guard->listening();
  out["reports"] = reports.load();
  if (auto main = backend.window("main")) {
    out["main"] = {{"visible", main->visible},
                   {"focused", main->focused},
                   {"minimized", main->minimized},
                   {"focus_count", main->focus_count}};
  }
  for (const char* label : {"main", "tray-window"}) {
    nlohmann::json events = nlohmann::json::array();
    for (const auto& r : backend.page_log(label)) {
      if (r.kind == shell::headless::PageRecord::Kind::Event) events.push_back({r.name, r.payload});
    }
    out["events"][label] = events;
  }
  return out;
}

void run_command(shell::headless::HeadlessBackend& backend, const shell::App& app, const std::string& command) {
  auto main = app.get_window("main");
  if (command == "hide" && main) {
    (void)main->hide();
  } else if (command == "show" && main) {
    (void)main->show();
  } else if (command == "minimize" && main) {
    (void)main->minimize();
  } else if (command == "icon") {
    shell::TrayIconOptions icon;
    icon.icon = shell::Image{1, 1, {0, 0, 0, 255}};
    if (auto made = app.create_tray_icon(std::move(icon)); !made.ok()) {
      print("error", made.error());
      return;
    }
  } else if (command == "current") {
    auto answer = backend.invoke_and_wait("main", "plugin:deep-link|get_current", nlohmann::json::object());
    print("current", answer.value);
    return;
  }
  backend.sync();
  print("ok", state(backend, app));
}

// A service that only shows when the exit step of every service runs.
class ExitProbe : public shell::Service {
 public:
  std::string_view name() const override { return "exit-probe"; }
  void on_exit(shell::App&) override { print("exit", nlohmann::json::object()); }
};

}  // namespace

int main() {
  const char* identifier = std::getenv("DEEPLINK_TEST_IDENTIFIER");
  if (!identifier) return 2;
  deeplink_test::Options options;
  options.identifier = identifier;
  options.second_instance = [](shell::App& app, std::vector<std::string> args, std::string cwd) {
    ++reports;
    brindlewick::on_second_instance(app, std::move(args), std::move(cwd));
  };

  auto backend = shell::headless::make_headless_backend();
  // Set by the setup step, or with nothing by a start-up that failed before it.
  std::promise<std::optional<shell::App>> ready;
  auto builder = deeplink_test::builder_for(options, [&ready, backend](shell::App& app) {
    // The pages subscribe as soon as they exist (here: before anything is emitted to them).
    for (const char* label : {"main", "tray-window"}) {
      uint64_t handler = 0;
      for (const char* event : kPageEvents) {
        app.core()->events().subscribe_page(
            shell::detail::PageSubscription{label, label, event, ++handler, shell::EventTarget::any()});
      }
    }
    // Runs after the program's callback and the deep-link service, whose main-thread work it
    // queues behind: the line shows what they did.
    auto* guard = dynamic_cast<shell::SingleInstanceService*>(app.service(shell::SingleInstanceService::kName));
    std::weak_ptr<shell::detail::AppCore> weak = app.core();
    guard->on_second_launch([backend, weak](shell::App&, const shell::SecondLaunch&) {
      auto core = weak.lock();
      if (!core) return;
      (void)core->queue().post([backend, weak] {
        if (auto c = weak.lock()) print("launch", state(*backend, shell::App(c)));
      });
    });
    ready.set_value(app);
  });
  builder.service(std::make_unique<ExitProbe>());
  builder.backend(backend);

  int exit_code = 0;
  std::thread shell_thread([&, b = std::move(builder), c = deeplink_test::context_for(options)]() mutable {
    auto result = b.run(std::move(c));
    if (!result.ok()) {
      std::fprintf(stderr, "start-up failed: %s\n", result.error().c_str());
      exit_code = 101;
      try {
        ready.set_value(std::nullopt);
      } catch (const std::future_error&) {
      }
    } else {
      exit_code = *result;
    }
  });

  auto started = ready.get_future().get();
  if (!started) {
    shell_thread.join();
    return exit_code;
  }
  shell::App app = *started;
  backend->wait_until_ready();
  backend->sync();  // what the setup step queued: the URLs of this launch
  print("ready", state(*backend, app));

  // Commands are read beside the loop, so that the process ends with its loop even while a
  // read waits; the end of the input quits.
  std::thread([backend, app]() mutable {
    std::string command;
    while (std::getline(std::cin, command)) {
      if (command == "quit") break;
      run_command(*backend, app, command);
    }
    app.exit(0);
  }).detach();
  shell_thread.join();
  std::fflush(stdout);
  // The command reader may still wait on its input: end without running destructors under it.
  ::_exit(exit_code);
}

