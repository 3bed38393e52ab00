#pragma once
// The tray window's page: "/tray", or "/" + space + "/tray", and the script that points the
// tray web view at such a path.

#include <optional>
#include <string>
#include <string_view>

namespace brindlewick {

inline constexpr std::string_view kDefaultTrayPage = "/tray";

// The space goes in unchanged: no escaping, no encoding. The empty space gives "//tray".
std::string tray_page_path(const std::optional<std::string>& space);

// `text` as the content of an ECMAScript single-quoted string literal: backslash, single quote,
// line feed, carriage return, U+2028 and U+2029 escaped; everything else unchanged.
std::string single_quoted_literal_content(std::string_view text);

// "window.location.href = '<path>'".
std::string tray_page_script(std::string_view path);

}  // namespace brindlewick
