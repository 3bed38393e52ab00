#pragma once
// Where the program is installed, for the shell's path and app services.

#include "shell/install.hpp"

namespace brindlewick {

// The resource folder by the program's rule (<exe dir>/../share/brindlewick), the Debian
// package "brindlewick" and the install tree's folder "brindlewick".
shell::InstallSettings install_settings();

}  // namespace brindlewick
