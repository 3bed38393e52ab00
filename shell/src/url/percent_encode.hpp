#pragma once
// Percent-encoding and -decoding as URLs use them, and the UTF-8 handling around them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell::url {

// The percent-encode sets of the URL Standard. Every set holds all bytes outside ASCII.
enum class EncodeSet : uint8_t {
  C0Control,       // C0 controls and everything above "~"
  Fragment,        // C0Control, space, " < > `
  Query,           // C0Control, space, " # < >
  SpecialQuery,    // Query and '
  Path,            // Query and ? ^ ` { }
  Userinfo,        // Path and / : ; = @ [ \ ] |
  Component,       // Userinfo and $ % & + ,
  FormUrlencoded,  // Component and ! ' ( ) ~
};

bool in_encode_set(unsigned char byte, EncodeSet set) noexcept;

// One UTF-8 sequence at the start of some bytes: its length, and whether it is a valid one.
// An invalid sequence is the maximal part that a single U+FFFD replaces (at least one byte).
struct Utf8Sequence {
  size_t length;
  bool valid;
};
Utf8Sequence next_utf8_sequence(std::string_view bytes, size_t pos) noexcept;

// Appends the code point that starts at input[pos], UTF-8 percent-encoded with `set`, where an
// invalid UTF-8 sequence stands for U+FFFD. Returns the number of input bytes consumed.
size_t append_percent_encoded_code_point(std::string& out, std::string_view input, size_t pos,
                                         EncodeSet set);

// The same for every code point of `input`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

// "%" followed by two hex digits becomes that byte; any other "%" stays as written.
void append_percent_decoded(std::string& out, std::string_view input);

// Appends `bytes` as UTF-8 with each invalid sequence replaced by U+FFFD.
void append_utf8_with_replacement(std::string& out, std::string_view bytes);

bool is_valid_utf8(std::string_view bytes) noexcept;

constexpr bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_hex_digit(int c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(int c) noexcept {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace shell::url
