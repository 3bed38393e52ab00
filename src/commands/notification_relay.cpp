#include "commands/notification_relay.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <nlohmann/json.hpp>

#include "commands/labels.hpp"

namespace brindlewick {
namespace {

struct Range {
  char32_t first, last;
};

// Characters shown as code points: controls, format characters, separators other than the
// space, private-use characters, noncharacters, and combining marks (the combining blocks and
// the marks of Hebrew, Arabic, Devanagari and Thai). Sorted, not overlapping.
constexpr Range kEscaped[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F},
    {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0600, 0x0605}, {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F},
    {0x0670, 0x0670}, {0x06D6, 0x06DD}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},
    {0x070F, 0x070F}, {0x0900, 0x0903}, {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957},
    {0x0962, 0x0963}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1680, 0x1680},
    {0x180B, 0x180F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20FF}, {0x3000, 0x3000}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xD800, 0xDFFF}, {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0x110BD, 0x110BD},
    {0x1D165, 0x1D169}, {0x1D16D, 0x1D182}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
};

bool escaped(char32_t c) {
  if ((c & 0xFFFE) == 0xFFFE) return true;  // the noncharacters at the end of every plane
  auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), c,
                             [](char32_t value, const Range& r) { return value < r.first; });
  return it != std::begin(kEscaped) && c <= std::prev(it)->last;
}

void append_code_point_escape(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

// The code point at `p` and its length in bytes; length 0 for an invalid sequence.
std::pair<char32_t, size_t> decode(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t extra;
  char32_t cp, min;
  if (c < 0x80) return {c, 1};
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (left <= extra) return {0, 0};
  for (size_t i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, extra + 1};
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    auto [c, length] = decode(p, left);
    if (length == 0) {
      append_code_point_escape(out, 0xFFFD);
      ++p;
      --left;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (escaped(c)) {
          append_code_point_escape(out, c);
        } else {
          out.append(reinterpret_cast<const char*>(p), length);
        }
    }
    p += length;
    left -= length;
  }
  out += '"';
  return out;
}


namespace {

void write_line(std::FILE* to, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

}  // namespace

std::string custom_notification_click_json(std::string_view payload_text) {
  return "{\"notification_data\":" +
         nlohmann::json(std::string(payload_text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

void relay_notification_click(const shell::App& app, const shell::Event& event, std::FILE* out, std::FILE* err) {
  try {
    write_line(out, "Notification clicked: " + quoted_text(event.payload) + "\n");
    std::string payload = custom_notification_click_json(event.payload);
    auto main = app.get_window(kMainWindow);
    if (!main) return;
    auto status = main->emit("custom-notification-click", std::move(payload));
    if (!status.ok()) write_line(err, "Failed to emit event: " + status.error() + "\n");
  } catch (...) {
    // Running out of memory drops this click; the subscriber stays.
  }
}

void relay_notification_click(const shell::App& app, const shell::Event& event) {
  relay_notification_click(app, event, stdout, stderr);
}

}  // namespace brindlewick
