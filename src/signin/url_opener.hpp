#pragma once
// The desktop's URL opener, run directly as one process: no shell ever sees the URL.

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace brindlewick::signin {

// The full path of "xdg-open" on the search path, or "/usr/bin/xdg-open" when none is found.
std::string find_url_opener();

// Runs `program` with `url` as its only argument and standard input, output and error on the
// null device, and waits for it to end (blocking the worker through `block_in_place`).
// Errors: "nul byte found in provided data"; the OS message + " (os error N)" when the program
// cannot start; "Launcher " + quoted command line + " failed with " + how it ended.
shell::Result<void> run_url_opener(const std::string& program, const std::string& url);

// `text` in double quotes, with its bytes escaped for an error message.
std::string quote_for_message(std::string_view text);

// How a child ended, holding the raw wait status: "exit code 1 (wait status 256)".
std::string describe_wait_status(int status);

}  // namespace brindlewick::signin
