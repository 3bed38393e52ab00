#include "lib/run.hpp"

#include <cstdlib>

namespace brindlewick {

void run() { std::exit(0); }

}  // namespace brindlewick
