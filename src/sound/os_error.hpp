#pragma once
// The system's message for an error number, as "message (os error N)".

#include <cstring>
#include <string>

namespace brindlewick::sound {

inline std::string os_error_text(int error) {
  char buffer[256];
  const char* message = strerror_r(error, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error) + ")";
}

}  // namespace brindlewick::sound
