#include "signin/oauth_state.hpp"

#include <cerrno>

#include "signin/os_error.hpp"

namespace brindlewick::signin {

std::string format_uuid_v4(std::array<uint8_t, 16> bytes) {
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

shell::Result<std::string> make_oauth_state(EntropySource source) {
  std::array<uint8_t, 16> bytes{};
  errno = 0;
  if (source(bytes.data(), bytes.size()) != 0) {
    int error = errno;
    return shell::make_error("could not retrieve random bytes for uuid: " + os_error_text(error));
  }
  return format_uuid_v4(bytes);
}

}  // namespace brindlewick::signin
