#pragma once
// IPv4 and IPv6 addresses in URL hosts: parsing and serialization. Parse failures carry the
// name of the failing check as their error text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::url {

using Ipv6Address = std::array<uint16_t, 8>;

// Whether an ASCII domain's last label (a trailing empty one aside) is a number, so that the
// host must be read as an IPv4 address: all decimal digits, or "0x"/"0X" and hex digits.
bool ends_in_a_number(std::string_view domain) noexcept;

// One to four parts, each decimal, octal ("0" prefix) or hex ("0x" prefix); the last part
// fills the bytes the others leave.
Result<uint32_t> parse_ipv4(std::string_view input);
void append_ipv4(std::string& out, uint32_t address);

// The text between the brackets: hex pieces, one "::" compression, an IPv4 tail.
Result<Ipv6Address> parse_ipv6(std::string_view input);
// Lowercase, without leading zeros, the first longest run of two or more zero pieces as "::".
void append_ipv6(std::string& out, const Ipv6Address& address);

}  // namespace shell::url
