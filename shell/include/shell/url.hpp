#pragma once
// URLs as the WHATWG URL Standard parses and serializes them, and the
// application/x-www-form-urlencoded parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace shell {

class Url {
 public:
  // The basic URL parser with no base URL (absolute URLs only), or with a base. The input is
  // UTF-8; an invalid sequence in it counts as U+FFFD. A failure's text names the reason.
  static Result<Url> parse(std::string_view input);
  static Result<Url> parse(std::string_view input, const Url& base);

  const std::string& href() const noexcept { return href_; }  // the serialization
  std::string_view scheme() const;    // without ":"
  std::string_view username() const;  // percent-encoded, as serialized
  std::string_view password() const;
  std::optional<std::string_view> host() const;  // serialized host; nullopt when the URL has none
  std::optional<uint16_t> port() const;          // nullopt for none or the scheme's default
  std::string_view path() const;                 // serialized path (opaque path unchanged)
  std::optional<std::string_view> query() const;     // without "?"; nullopt when absent
  std::optional<std::string_view> fragment() const;  // without "#"; nullopt when absent
  bool has_opaque_path() const noexcept;
  bool is_special() const noexcept;

  // Same scheme, host and port (the tuple origin of special URLs). Only special URLs other
  // than file URLs have such an origin; any other URL's origin is opaque and never the same
  // as another's, so this is false whenever either URL is of such a scheme.
  bool same_origin(const Url& other) const;

 private:
  // href_ is scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
  // ["?" query] ["#" fragment]; the offsets below mark where each part ends or starts.
  std::string href_;
  uint32_t scheme_end_ = 0;    // the ":" after the scheme
  uint32_t username_end_ = 0;  // == host_start_ without credentials
  uint32_t host_start_ = 0;
  uint32_t host_end_ = 0;
  uint32_t port_end_ = 0;    // end of the authority (or scheme_end_ + 1 without a host)
  uint32_t path_start_ = 0;  // after a "/." that keeps a host-less "//" path from reading as host
  uint32_t path_end_ = 0;
  uint32_t query_end_ = 0;
  std::optional<uint16_t> port_;
  bool has_host_ = false, has_query_ = false, has_fragment_ = false, opaque_path_ = false,
       special_ = false;
  friend class UrlParser;
};

// application/x-www-form-urlencoded: name-value pairs in order of appearance.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace shell
