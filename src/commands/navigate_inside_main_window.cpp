#include <nlohmann/json.hpp>

#include "commands/labels.hpp"
#include "commands/window_commands.hpp"

namespace brindlewick {

shell::Status navigate_inside_main_window(const shell::App& app, const std::string& new_url) {
  auto main = app.get_window(kMainWindow);
  if (!main) return shell::make_error("Main window not found");
  if (auto sent = main->emit("navigate-to", nlohmann::json(new_url).dump()); !sent.ok()) {
    return shell::make_error("Failed to emit event: " + sent.error());
  }
  auto tray = app.get_window(kTrayWindow);
  if (!tray) return shell::make_error("Tray window not found");
  if (auto hidden = tray->hide(); !hidden.ok()) return shell::make_error("Failed to hide tray window: " + hidden.error());
  return {};
}

}  // namespace brindlewick
