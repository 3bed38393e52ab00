#include "lib/quoted_form.hpp"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace brindlewick {

namespace {

struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};

// The UTF-8 character at the start of `text`, or nothing when its first byte does not begin a
// valid, complete, shortest-form sequence.
std::optional<DecodedChar> decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return DecodedChar{lead, 1};
  std::size_t length;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return DecodedChar{cp, length};
}

bool needs_code_point_escape(char32_t c) {
  if (c == U' ') return false;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:  // combining marks would join the quote or backslash
    case G_UNICODE_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string quoted_form(std::string_view text, InvalidUtf8 invalid) {
  std::string out = "\"";
  char hex[16];
  std::size_t i = 0;
  while (i < text.size()) {
    auto decoded = decode_utf8(text.substr(i));
    if (!decoded) {
      if (invalid == InvalidUtf8::AsHexBytes) {
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<std::uint8_t>(text[i])));
        out += hex;
      } else {
        out += "\\u{fffd}";
      }
      ++i;
      continue;
    }
    const char32_t c = decoded->code_point;
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (needs_code_point_escape(c)) {
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
          out += hex;
        } else {
          out.append(text.substr(i, decoded->length));
        }
    }
    i += decoded->length;
  }
  out += '"';
  return out;
}

}  // namespace brindlewick
