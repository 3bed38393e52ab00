#include "http/request_target.hpp"

#include "shell/url.hpp"

namespace shell::http {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_digit(text[i + 1])) >= 0 && (lo = hex_digit(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The user name and password are percent-encoded in the serialization, so the first "@"
// after "//" ends them.
std::string without_credentials(const Url& url) {
  const std::string& href = url.href();
  if (url.username().empty() && url.password().empty()) return href;
  std::size_t authority = url.scheme().size() + 3;
  std::size_t at = href.find('@', authority);
  if (at == std::string::npos) return href;
  return href.substr(0, authority) + href.substr(at + 1);
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    auto n = static_cast<unsigned char>(bytes[i]) << 16 |
             static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += rest == 2 ? alphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::variant<RequestTarget, HttpError> make_request_target(std::string_view text) {
  auto parsed = Url::parse(text);
  if (!parsed) return HttpError{HttpErrorKind::builder, std::nullopt};
  const Url& url = *parsed;
  bool http = url.scheme() == "http" || url.scheme() == "https";
  if (!http || !url.host() || url.host()->empty())
    return HttpError{HttpErrorKind::builder, without_credentials(url)};

  RequestTarget target{without_credentials(url), std::nullopt};
  if (!url.username().empty() || !url.password().empty()) {
    std::string pair = percent_decode(url.username()) + ":" + percent_decode(url.password());
    target.authorization = "authorization: Basic " + base64(pair);
  }
  return target;
}

std::string address_without_credentials(std::string_view text) {
  auto parsed = Url::parse(text);
  return parsed ? without_credentials(*parsed) : std::string(text);
}

}  // namespace shell::http
