#pragma once
// Text as the diagnostic lines show it: between double quotes, with backslash, double quote,
// line feed, carriage return, tab and NUL escaped, other unprintable characters and combining
// marks as \u{hex}. Bytes that are not valid UTF-8 are shown as \xHH (paths, which are bytes)
// or as the replacement character (text).

#include <string>
#include <string_view>

namespace brindlewick {

enum class InvalidUtf8 { AsHexBytes, AsReplacement };

std::string quoted_form(std::string_view text, InvalidUtf8 invalid);

}  // namespace brindlewick
