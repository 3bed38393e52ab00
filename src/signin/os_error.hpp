#pragma once
// An operating-system error as the pages see it: its description and its number.

#include <cstring>
#include <string>

namespace brindlewick::signin {

// "No such file or directory (os error 2)"
inline std::string os_error_text(int error) {
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);  // the GNU form
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

}  // namespace brindlewick::signin
