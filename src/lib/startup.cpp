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
#include "lib/install_settings.hpp"
#include "shell/services/autostart.hpp"
#include "shell/services/deep_link.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/notification.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/os.hpp"
#include "shell/services/positioner.hpp"
#include "shell/services/process.hpp"
#include "shell/services/single_instance.hpp"
#include "shell/services/store.hpp"
#include "shell/services/updater.hpp"
#include "shell/services/window_state.hpp"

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
  builder.service(std::make_unique<shell::OsService>());
  builder.service(std::make_unique<shell::ProcessService>());
  builder.service(std::make_unique<shell::UpdaterService>(updater_http_options()));
  builder.service(std::make_unique<shell::OpenerService>(shell::OpenerOptions{.open_links_in_default_handler = true}));
  builder.service(std::make_unique<shell::NotificationService>());
  // Size, position, maximized, visible and full-screen of every window; never decorations.
  shell::WindowStateOptions window_state;
  window_state.flags = shell::window_state::kSize | shell::window_state::kPosition |
                       shell::window_state::kMaximized | shell::window_state::kVisible |
                       shell::window_state::kFullscreen;
  builder.service(std::make_unique<shell::WindowStateService>(std::move(window_state)));
  builder.service(std::make_unique<shell::StoreService>());
  builder.service(std::make_unique<shell::AutostartService>(shell::AutostartOptions{.args = {"--flag1", "--flag2"}}));
  builder.service(shell::make_positioner_service());
  builder.manage(std::move(state));
  builder.manage(std::make_shared<shell::InstallSettings>(install_settings()));
  builder.service(std::make_unique<shell::DeepLinkService>());
  builder.service(std::make_unique<shell::FsService>());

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
