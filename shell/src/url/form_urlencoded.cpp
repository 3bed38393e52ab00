// The application/x-www-form-urlencoded parser.

#include "shell/url.hpp"
#include "url/percent_encode.hpp"

namespace shell {
namespace {

// "+" becomes a space before percent-decoding, so "%2B" still gives "+".
std::string decode_form_text(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  std::string bytes;
  url::append_percent_decoded(bytes, spaced);
  if (url::is_valid_utf8(bytes)) return bytes;
  std::string replaced;
  url::append_utf8_with_replacement(replaced, bytes);
  return replaced;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      const size_t equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      const std::string_view value =
          equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
      pairs.emplace_back(decode_form_text(name), decode_form_text(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace shell
