#include "lib/run.hpp"

#include <cstdlib>

#include "brindlewick/config/app_context.hpp"
#include "lib/startup.hpp"

namespace brindlewick {

void run() {
  Startup startup;
  startup.build_context = config::build_app_context;
  startup.tray_icon_png = config::tray_icon_png();
  std::exit(start(std::move(startup)));
}

}  // namespace brindlewick
