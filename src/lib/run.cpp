#include "lib/run.hpp"

#include <cstdlib>

#include "lib/startup.hpp"

namespace brindlewick {

namespace {

// The built-in configuration and the menu-bar icon compiled into the program.
Startup builtin_startup() {
  Startup startup;
  startup.build_context = []() -> shell::Result<shell::AppContext> {
    return shell::make_error("this build has no built-in application configuration");
  };
  return startup;
}

}  // namespace

void run() { std::exit(start(builtin_startup())); }

}  // namespace brindlewick
