#pragma once
// A path as it is shown in diagnostics: between double quotes, with backslash, double quote,
// line feed, carriage return and tab escaped, other unprintable characters and combining marks
// as \u{hex}, and each byte that is not valid UTF-8 as \xHH.

#include <string>
#include <string_view>

namespace brindlewick::sound {

std::string quoted_path(std::string_view path);

}  // namespace brindlewick::sound
