#pragma once
// Closing a window only hides it: the program keeps running, reachable from the menu bar.

#include "shell/events.hpp"
#include "shell/window.hpp"

namespace brindlewick {

void hide_on_close(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace brindlewick
