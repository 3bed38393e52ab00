#include "lib/startup.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "commands/hide_on_close.hpp"
#include "commands/second_instance.hpp"
#include "commands/setup_shell.hpp"
#include "lib/context_thread.hpp"
#include "lib/dispatch.hpp"
#include "shell/services/deep_link.hpp"
#include "shell/services/positioner.hpp"
#include "shell/services/single_instance.hpp"
#include "shell/services/updater.hpp"

namespace brindlewick {

namespace {

constexpr int kStartupFailure = 101;

shell::HttpClientOptions updater_http_options() {
  shell::HttpClientOptions options;
#ifdef BRINDLEWICK_DEMO_CA_FILE
  // Only a demo or test build names this file; a release build trusts the system alone.
  options.extra_ca_file = BRINDLEWICK_DEMO_CA_FILE;
#endif
  return options;
}

void fail(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

shell::Builder make_builder(std::shared_ptr<AppState> state, std::span<const uint8_t> tray_icon_png,
                            std::shared_ptr<CommandEnvironment> environment) {
  shell::Builder builder;
  // The shell services, initialized in this order before any window exists; a second launch
  // ends at the guard. The ones the shell does not have yet take their places as it gains them:
  builder.service(std::make_unique<shell::SingleInstanceService>(on_second_instance));
  //   operating-system information, process control,
  builder.service(std::make_unique<shell::UpdaterService>(updater_http_options()));
  //   opener (page links in the
  //   default handler), notifications, window state (size, position, maximized, visible,
  //   full-screen), key-value store, login item (launch agent, "--flag1" "--flag2"),
  builder.service(shell::make_positioner_service());
  builder.manage(std::move(state));
  builder.service(std::make_unique<shell::DeepLinkService>());
  //   then the file system.

  builder.invoke_handler(command_dispatcher(std::move(environment)));
  builder.on_window_event(hide_on_close);
  builder.setup([tray_icon_png](shell::App& app) { return setup_shell(app, tray_icon_png); });
  return builder;
}

int start(Startup startup) {
  auto state = std::make_shared<AppState>();
  auto environment = startup.environment ? startup.environment : CommandEnvironment::builtin();
  auto builder = make_builder(state, startup.tray_icon_png, std::move(environment));
  if (startup.backend) builder.backend(startup.backend);

  std::optional<shell::Result<shell::AppContext>> built;
  auto thread = run_on_context_thread([&] { built.emplace(startup.build_context()); });
  if (!thread.ok()) {
    fail(thread.error());
    return kStartupFailure;
  }
  if (!built->ok()) {
    // The assembly has reported its error itself.
    fail("the generated application context failed during its creation");
    return kStartupFailure;
  }

  auto ran = builder.run(std::move(*built).value());
  if (!ran.ok()) {
    // The shell's own start-up texts ("Failed to setup app: ...") stand as they are.
    const std::string& error = ran.error();
    fail(error.starts_with("Failed to setup app: ") ? error : "error while running the application: " + error);
    return kStartupFailure;
  }
  return *ran;
}

}  // namespace brindlewick
