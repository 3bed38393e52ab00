#pragma once
// The special schemes ("ftp", "file", "http", "https", "ws", "wss") and their default ports.

#include <cstdint>
#include <optional>
#include <string_view>

namespace shell::url {

struct SchemeKind {
  bool special = false;
  bool file = false;
  std::optional<uint16_t> default_port;
};

constexpr SchemeKind classify_scheme(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return {true, false, 80};
  if (scheme == "https" || scheme == "wss") return {true, false, 443};
  if (scheme == "ftp") return {true, false, 21};
  if (scheme == "file") return {true, true, std::nullopt};
  return {};
}

}  // namespace shell::url
