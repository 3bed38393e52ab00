#pragma once
// Starting the program again, for a restart.

#include "shell/result.hpp"

namespace shell::detail {

// Starts this process's own executable with this process's arguments (from /proc/self/cmdline)
// and environment, its standard streams shared; does not wait for it.
Status relaunch_self();

}  // namespace shell::detail
