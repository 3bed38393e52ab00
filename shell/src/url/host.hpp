#pragma once
// The host parser: the text between the authority's "//" (and any user info) and its port.

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::url {

// Parses `input` and appends the serialized host to `out`. Special URLs get domains (through
// IDNA), IPv4 and IPv6 addresses; the others (`is_opaque`) get opaque hosts and IPv6 addresses.
// On failure `out` is left as it was and the error text names the failing check.
Status append_parsed_host(std::string& out, std::string_view input, bool is_opaque);

}  // namespace shell::url
