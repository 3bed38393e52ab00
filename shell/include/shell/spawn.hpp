#pragma once
// Starting other programs directly, without a shell: arguments are handed over as they are.

#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct SpawnOptions {
  // Standard input, output and error on the null device (else this process's own).
  bool silence = true;
  // Wait for the program to end; a non-zero exit or a signal is an error.
  bool wait = true;
};

// Runs `program` (looked up in the absolute entries of $PATH when it holds no "/") with `args` (not counting the
// program). The child starts with no blocked signals, default signal actions and only the
// standard streams open. Errors name the cause: the system's message, or how the program ended.
Status spawn_program(const std::string& program, const std::vector<std::string>& args, SpawnOptions options);

// The resolved path of this process's own executable.
Result<std::string> own_executable();

}  // namespace shell
