#include "url/host.hpp"

#include <unicode/uidna.h>

#include <cstdint>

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

// The UTS #46 processing of the URL Standard: nontransitional, CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules, CheckHyphens and VerifyDnsLength off. ICU checks hyphens and lengths
// always and reports them as separate error bits, which are ignored here.
const UIDNA* url_standard_idna() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

constexpr uint32_t kUncheckedErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

Status append_unicode_domain_to_ascii(std::string& out, std::string_view domain) {
  const UIDNA* idna = url_standard_idna();
  if (idna == nullptr || domain.size() > static_cast<size_t>(INT32_MAX / 4)) return make_error("domain-to-ASCII");
  const size_t start = out.size();
  // Punycode never makes a label more than about four times longer than its UTF-8 form.
  int32_t capacity = static_cast<int32_t>(domain.size()) * 4 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + static_cast<size_t>(capacity));
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data() + start, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = length;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kUncheckedErrors) != 0) break;
    out.resize(start + static_cast<size_t>(length));
    return {};
  }
  out.resize(start);
  return make_error("domain-to-ASCII");
}

// An all-ASCII domain needs ToASCII only for the Punycode of its "xn--" labels; otherwise
// ToASCII would give the domain in lower case.
bool has_ace_label(std::string_view domain) noexcept {
  size_t start = 0;
  while (start <= domain.size()) {
    size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    start = end + 1;
  }
  return false;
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
  if (ascii && !has_ace_label(domain)) {
    for (char c : domain) out.push_back(ascii_lower(c));
  } else if (ascii) {
    if (has_forbidden_domain_code_point(domain)) return make_error("domain-invalid-code-point");
    if (Status status = append_unicode_domain_to_ascii(out, domain); !status) return status;
  } else {
    // U+FFFD (what an invalid sequence decodes to) never passes ToASCII, and neither do the
    // ASCII code points checked below, which ToASCII keeps as they are.
    if (!is_valid_utf8(domain)) return make_error("domain-to-ASCII");
    if (has_forbidden_domain_code_point(domain)) return make_error("domain-invalid-code-point");
    if (Status status = append_unicode_domain_to_ascii(out, domain); !status) return status;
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
