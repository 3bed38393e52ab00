#include "url/ip_address.hpp"

#include <optional>

#include "url/percent_encode.hpp"

namespace shell::url {
namespace {

// Far above any valid part, so that accumulating digits never overflows.
constexpr uint64_t kSaturated = uint64_t{1} << 40;

// A part of an IPv4 address; nullopt when it is not a number in its radix.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) noexcept {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kSaturated) value = kSaturated;
  }
  return value;  // an empty remainder ("0x") is 0
}

Error failure(const char* name) { return make_error(name); }

}  // namespace

bool ends_in_a_number(std::string_view domain) noexcept {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::string_view, 5> parts;
  size_t count = 0;
  for (size_t start = 0;;) {
    const size_t dot = input.find('.', start);
    // A sixth part means more than four even after dropping a trailing empty one.
    if (count == parts.size()) return failure("IPv4-too-many-parts");
    parts[count++] = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count > 1 && parts[count - 1].empty()) --count;
  if (count > 4) return failure("IPv4-too-many-parts");

  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < count; ++i) {
    const std::optional<uint64_t> number = parse_ipv4_number(parts[i]);
    if (!number) return failure("IPv4-non-numeric-part");
    numbers[i] = *number;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return failure("IPv4-out-of-range-part");
  }
  const uint64_t last = numbers[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return failure("IPv4-out-of-range-part");

  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

void append_ipv4(std::string& out, uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
}

Result<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto c = [&input, &pointer]() -> int {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1;
  };

  if (c() == ':') {
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') {
      return failure("IPv6-invalid-compression");
    }
    pointer += 2;
    compress = ++piece_index;
  }
  while (c() != -1) {
    if (piece_index == 8) return failure("IPv6-too-many-pieces");
    if (c() == ':') {
      if (compress) return failure("IPv6-multiple-compression");
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c())) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return failure("IPv4-in-IPv6-invalid-code-point");
      pointer -= length;
      if (piece_index > 6) return failure("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (c() != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return failure("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (!is_ascii_digit(c())) return failure("IPv4-in-IPv6-invalid-code-point");
        while (is_ascii_digit(c())) {
          const auto number = static_cast<unsigned>(c() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return failure("IPv4-in-IPv6-invalid-code-point");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return failure("IPv4-in-IPv6-out-of-range-part");
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return failure("IPv4-in-IPv6-too-few-parts");
      break;
    }
    if (c() == ':') {
      ++pointer;
      if (c() == -1) return failure("IPv6-invalid-code-point");
    } else if (c() != -1) {
      return failure("IPv6-invalid-code-point");
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure("IPv6-too-few-pieces");
  }
  return address;
}

void append_ipv6(std::string& out, const Ipv6Address& address) {
  // The first longest run of zero pieces, if it is longer than one piece.
  std::optional<size_t> compress;
  size_t longest = 1;
  for (size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  constexpr char kLowerHex[] = "0123456789abcdef";
  for (size_t i = 0; i < address.size(); ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kLowerHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

}  // namespace shell::url
