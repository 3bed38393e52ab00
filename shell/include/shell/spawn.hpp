#pragma once
// Starting other programs directly, without a shell: arguments are handed over as they are.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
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

// Where a started program's standard streams go.
struct ProgramStreams {
  bool silence = true;  // input, output and error on the null device (else this process's own)
  int output_fd = -1;   // when not -1: the program's standard output (it stays open here)
};

// The lower steps of `spawn_program`, for callers that word their own errors or wait in their
// own way. Each answers 0 or the error number of the step that failed. `path` is used as
// given (see `find_on_path`); `argv[0]` is the name the program is given.
int start_program(const std::string& path, const std::vector<std::string>& argv, const ProgramStreams& streams,
                  pid_t& pid);
// Waits for `pid` to end and gives its wait status.
int wait_for_program(pid_t pid, int& wait_status);

// `program` in the absolute entries of $PATH (an empty or relative entry would mean whatever
// folder the process happens to be in): a regular, executable file.
std::optional<std::string> find_on_path(std::string_view program);

// The resolved path of this process's own executable.
Result<std::string> own_executable();

}  // namespace shell
