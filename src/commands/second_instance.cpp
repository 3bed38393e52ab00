#include "commands/second_instance.hpp"

#include "commands/labels.hpp"

namespace brindlewick {

void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  if (auto main = app.get_window(kMainWindow)) (void)main->set_focus();
}

}  // namespace brindlewick
