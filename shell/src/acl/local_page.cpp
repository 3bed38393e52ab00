#include "shell/acl.hpp"

namespace shell {

bool is_local_page(const Url& page, const Url& frontend, std::span<const std::string> protocol_schemes) {
  // A page address that carries credentials is nobody's own page.
  if (!page.username().empty() || !page.password().empty()) return false;

  const std::optional<std::string_view> host = page.host();
  if (page.scheme() == kInternalScheme && host && *host == kInternalHost) return true;

  const std::optional<std::string_view> frontend_host = frontend.host();
  if (host && frontend_host && page.scheme() == frontend.scheme() && *host == *frontend_host &&
      page.port() == frontend.port()) {
    return true;
  }

  for (const std::string& scheme : protocol_schemes) {
    if (page.scheme() == scheme) return true;
  }
  return false;
}

}  // namespace shell
