#pragma once
// What the process was started with, read from the system rather than from `main`.

#include <string>
#include <vector>

namespace shell::single_instance {

// The process's own arguments from /proc/self/cmdline, the program's path first.
std::vector<std::string> own_arguments();
// The working directory, or empty when it cannot be read or is not valid UTF-8.
std::string current_directory();

}  // namespace shell::single_instance
