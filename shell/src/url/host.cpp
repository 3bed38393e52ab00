#include "url/host.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "url/ip_address.hpp"
#include "url/percent_encode.hpp"

namespace shell::url {
namespace {

constexpr bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool has_forbidden_domain_code_point(std::string_view text) noexcept {
  for (char c : text) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

struct Idn2Free {
  void operator()(char* text) const noexcept { idn2_free(text); }
};

// UTS #46 ToASCII, nontransitional, without the STD3 rules (libidn2's lookup mode).
Status append_unicode_domain_to_ascii(std::string& out, const std::string& domain) {
  char* raw = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, Idn2Free> ascii(raw);
  if (rc != IDN2_OK || !ascii) return make_error("domain-to-ASCII");
  out += ascii.get();
  return {};
}

Status append_domain(std::string& out, std::string_view input) {
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    append_percent_decoded(decoded, input);
    domain = decoded;
  }
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

  const size_t start = out.size();
  if (ascii) {
    // For ASCII input, ToASCII's outcome aside, the domain is the input in lower case.
    for (char c : domain) out.push_back(ascii_lower(c));
  } else {
    // U+FFFD (what an invalid sequence decodes to) never passes ToASCII, and neither do the
    // ASCII code points checked below, which ToASCII keeps as they are; checking them first
    // also keeps a NUL from cutting the text short.
    if (!is_valid_utf8(domain)) return make_error("domain-to-ASCII");
    if (has_forbidden_domain_code_point(domain)) return make_error("domain-invalid-code-point");
    if (domain.data() != decoded.data()) decoded.assign(domain);  // libidn2 wants a C string
    if (Status status = append_unicode_domain_to_ascii(out, decoded); !status) return status;
  }
  const std::string_view ascii_domain(out.data() + start, out.size() - start);
  if (ascii_domain.empty()) {
    out.resize(start);
    return make_error("domain-to-ASCII");
  }
  if (has_forbidden_domain_code_point(ascii_domain)) {
    out.resize(start);
    return make_error("domain-invalid-code-point");
  }
  if (ends_in_a_number(ascii_domain)) {
    Result<uint32_t> address = parse_ipv4(ascii_domain);
    out.resize(start);
    if (!address) return std::move(address).take_error();
    append_ipv4(out, *address);
  }
  return {};
}

Status append_opaque_host(std::string& out, std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return make_error("host-invalid-code-point");
    }
  }
  append_percent_encoded(out, input, EncodeSet::C0Control);
  return {};
}

}  // namespace

Status append_parsed_host(std::string& out, std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_error("IPv6-unclosed");
    Result<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::move(address).take_error();
    out.push_back('[');
    append_ipv6(out, *address);
    out.push_back(']');
    return {};
  }
  if (is_opaque) return append_opaque_host(out, input);
  return append_domain(out, input);
}

}  // namespace shell::url
