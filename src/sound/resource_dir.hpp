#pragma once
// Where the application's resources live: <prefix>/share/brindlewick beside the executable's
// install prefix, with symbolic links resolved.

#include <filesystem>
#include <functional>

#include "shell/result.hpp"

namespace brindlewick::sound {

// Resolves the resource directory; its failure text is "unknown path".
using ResourceDirResolver = std::function<shell::Result<std::filesystem::path>()>;

// <directory of `executable`>/../share/brindlewick, canonical. Fails when it does not exist.
shell::Result<std::filesystem::path> resource_dir_for_executable(const std::filesystem::path& executable);

// The same for the running executable (/proc/self/exe).
shell::Result<std::filesystem::path> resource_dir_of_this_program();

}  // namespace brindlewick::sound
