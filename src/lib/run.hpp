#pragma once

namespace brindlewick {

// Starts the program and never returns: the process ends when the shell's event loop ends.
[[noreturn]] void run();

}  // namespace brindlewick
