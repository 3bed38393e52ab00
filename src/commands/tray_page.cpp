#include "commands/tray_page.hpp"

namespace brindlewick {

std::string tray_page_path(const std::optional<std::string>& space) {
  if (!space) return std::string(kDefaultTrayPage);
  return "/" + *space + "/tray";
}

std::string single_quoted_literal_content(std::string_view text) {
  // U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string tray_page_script(std::string_view path) {
  return "window.location.href = '" + single_quoted_literal_content(path) + "'";
}

}  // namespace brindlewick
