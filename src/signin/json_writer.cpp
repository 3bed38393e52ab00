// Compact JSON writers of the records that leave the program.

#include <array>

#include "signin/records.hpp"

namespace brindlewick::signin {

namespace {

// The escape of each byte, or an empty text for a byte that stands for itself.
constexpr std::array<std::string_view, 0x60> make_escapes() {
  std::array<std::string_view, 0x60> table{};
  constexpr std::string_view controls[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int i = 0; i < 0x20; ++i) table[i] = controls[i];
  table['"'] = "\\\"";
  table['\\'] = "\\\\";
  return table;
}

constexpr auto escapes = make_escapes();

void append_member(std::string& out, std::string_view name, std::string_view value, bool first) {
  if (!first) out += ',';
  append_json_string(out, name);
  out += ':';
  append_json_string(out, value);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= escapes.size() || escapes[byte].empty()) continue;
    out.append(text, run, i - run);
    out += escapes[byte];
    run = i + 1;
  }
  out.append(text, run, std::string_view::npos);
  out += '"';
}

std::string to_json(const TokenExchangeRequest& request) {
  std::string out = "{";
  append_member(out, "code", request.code, true);
  append_member(out, "state", request.state, false);
  append_member(out, "redirect_uri", request.redirect_uri, false);
  append_member(out, "grant_type", request.grant_type, false);
  out += '}';
  return out;
}

std::string to_json(const TokenData& data) {
  std::string out = "{";
  append_member(out, "sign_in_token", data.sign_in_token, true);
  out += '}';
  return out;
}

}  // namespace brindlewick::signin
