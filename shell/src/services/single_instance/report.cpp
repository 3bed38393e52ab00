#include "services/single_instance/report.hpp"

#include <cstdint>

namespace shell::single_instance {

std::string encode_report(std::string_view cwd, const std::vector<std::string>& args) {
  std::string out(cwd);
  out.append(2, '\0');
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += args[i];
  }
  return out;
}

std::optional<SecondLaunch> decode_report(std::string_view bytes) {
  // A directory holds no NUL, so the first NUL ends it and must be followed by another.
  const size_t end = bytes.find('\0');
  if (end == std::string_view::npos || end + 1 >= bytes.size() || bytes[end + 1] != '\0') return std::nullopt;
  SecondLaunch launch;
  launch.cwd = std::string(bytes.substr(0, end));
  std::string_view rest = bytes.substr(end + 2);
  if (rest.empty()) return launch;
  for (;;) {
    const size_t nul = rest.find('\0');
    launch.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return launch;
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    size_t extra;
    uint32_t min;
    uint32_t cp;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= extra) return false;
    for (size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace shell::single_instance
