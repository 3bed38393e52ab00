#pragma once
// The start-up sequence, shared by `run` and by the tests, which start it on the headless
// backend with contexts of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "lib/app_state.hpp"
#include "lib/command_environment.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"

namespace brindlewick {

struct Startup {
  std::shared_ptr<shell::Backend> backend;  // null: the backend linked into the program
  std::function<shell::Result<shell::AppContext>()> build_context;
  std::span<const uint8_t> tray_icon_png;  // the menu-bar icon's PNG file
  std::shared_ptr<CommandEnvironment> environment;  // null: the program's own
};

// The builder with the services in their order, `state` handed to the shell, and the
// dispatcher, the close handler and the setup step installed.
shell::Builder make_builder(std::shared_ptr<AppState> state, std::span<const uint8_t> tray_icon_png,
                            std::shared_ptr<CommandEnvironment> environment);

// Builds the state and the builder, has the context assembled on its own thread, runs the
// shell on the calling thread and returns the exit code: the loop's, or 101 after a start-up
// failure, whose message goes to standard error.
int start(Startup startup);

}  // namespace brindlewick
