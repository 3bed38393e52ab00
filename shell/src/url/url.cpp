// The components of a parsed URL, read from its serialization.

#include "shell/url.hpp"

namespace shell {

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  if (!has_host_) return {};
  const uint32_t start = scheme_end_ + 3;  // after "://"
  return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
  if (username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  const uint32_t start = username_end_ + 1;
  return std::string_view(href_).substr(start, host_start_ - 1 - start);  // up to the "@"
}

std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<uint16_t> Url::port() const { return port_; }

std::string_view Url::path() const {
  return std::string_view(href_).substr(path_start_, path_end_ - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return std::string_view(href_).substr(path_end_ + 1, query_end_ - path_end_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(href_).substr(query_end_ + 1);
}

bool Url::has_opaque_path() const noexcept { return opaque_path_; }

bool Url::is_special() const noexcept { return special_; }

bool Url::same_origin(const Url& other) const {
  if (!special_ || scheme() == "file") return false;
  return scheme() == other.scheme() && host() == other.host() && port_ == other.port_;
}

}  // namespace shell
