#include "url/percent_encode.hpp"

#include <array>

namespace shell::url {
namespace {

constexpr uint8_t bit(EncodeSet set) { return static_cast<uint8_t>(1u << static_cast<unsigned>(set)); }

// For each ASCII byte, one bit per encode set that holds it.
constexpr std::array<uint8_t, 128> make_set_table() {
  std::array<uint8_t, 128> table{};
  auto add = [&table](std::string_view bytes, uint8_t bits) {
    for (char c : bytes) table[static_cast<unsigned char>(c)] |= bits;
  };
  const uint8_t all = 0xFF;
  const uint8_t from_query = bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) |
                             bit(EncodeSet::Path) | bit(EncodeSet::Userinfo) |
                             bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded);
  const uint8_t from_path = bit(EncodeSet::Path) | bit(EncodeSet::Userinfo) |
                            bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded);
  const uint8_t from_userinfo =
      bit(EncodeSet::Userinfo) | bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded);
  const uint8_t from_component = bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded);
  for (unsigned c = 0; c < 0x20; ++c) table[c] = all;
  table[0x7F] = all;
  add(" \"<>", bit(EncodeSet::Fragment) | from_query);
  add("`", bit(EncodeSet::Fragment) | from_path);
  add("#", from_query);
  add("'", bit(EncodeSet::SpecialQuery) | bit(EncodeSet::FormUrlencoded));
  add("?^{}", from_path);
  add("/:;=@[\\]|", from_userinfo);
  add("$%&+,", from_component);
  add("!()~", bit(EncodeSet::FormUrlencoded));
  return table;
}

constexpr std::array<uint8_t, 128> kSetTable = make_set_table();
constexpr char kUpperHex[] = "0123456789ABCDEF";

void append_encoded_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kUpperHex[byte >> 4]);
  out.push_back(kUpperHex[byte & 0x0F]);
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) noexcept {
  return byte >= 0x80 || (kSetTable[byte] & bit(set)) != 0;
}

Utf8Sequence next_utf8_sequence(std::string_view bytes, size_t pos) noexcept {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {1, true};
  size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (size_t i = 1; i <= needed; ++i) {
    if (pos + i >= bytes.size()) return {i, false};
    const auto next = static_cast<unsigned char>(bytes[pos + i]);
    if (next < lower || next > upper) return {i, false};
    lower = 0x80;
    upper = 0xBF;
  }
  return {needed + 1, true};
}

size_t append_percent_encoded_code_point(std::string& out, std::string_view input, size_t pos,
                                         EncodeSet set) {
  const auto byte = static_cast<unsigned char>(input[pos]);
  if (byte < 0x80) {
    if (in_encode_set(byte, set)) {
      append_encoded_byte(out, byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
    return 1;
  }
  const Utf8Sequence sequence = next_utf8_sequence(input, pos);
  if (sequence.valid) {
    for (size_t i = 0; i < sequence.length; ++i) {
      append_encoded_byte(out, static_cast<unsigned char>(input[pos + i]));
    }
  } else {
    out += "%EF%BF%BD";
  }
  return sequence.length;
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
  for (size_t pos = 0; pos < input.size();) {
    pos += append_percent_encoded_code_point(out, input, pos, set);
  }
}

void append_percent_decoded(std::string& out, std::string_view input) {
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
}

void append_utf8_with_replacement(std::string& out, std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const Utf8Sequence sequence = next_utf8_sequence(bytes, pos);
    if (sequence.valid) {
      out.append(bytes, pos, sequence.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += sequence.length;
  }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (size_t pos = 0; pos < bytes.size();) {
    const Utf8Sequence sequence = next_utf8_sequence(bytes, pos);
    if (!sequence.valid) return false;
    pos += sequence.length;
  }
  return true;
}

}  // namespace shell::url
