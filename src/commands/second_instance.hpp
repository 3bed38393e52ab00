#pragma once
// A second launch of the program: the running instance asks its main window for the focus.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace brindlewick {

// The single-instance guard's callback, called for every later launch: asks the main window
// for the focus. While the menu-bar icon is shown the focus request acts only on a visible,
// non-minimized main window; without the icon the main window is first shown and restored,
// since nothing else could bring it back. The arguments and the working directory are not
// used. Without a main window nothing happens.
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace brindlewick
