#include "commands/second_instance.hpp"

#include "commands/labels.hpp"

namespace brindlewick {

void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  auto main = app.get_window(kMainWindow);
  if (!main) return;
  // Without a menu-bar icon nothing else can bring back a closed (hidden) or minimized main
  // window: the new launch does. A failed question counts as no icon.
  auto icon = app.tray_icon_shown();
  if (!icon.ok() || !*icon) {
    (void)main->unminimize();
    (void)main->show();
  }
  (void)main->set_focus();
}

}  // namespace brindlewick
