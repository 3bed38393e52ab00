#include "url/host.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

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

// ICU applies the bidirectional rules to every label of a domain that has right-to-left text
// anywhere, so "1.\u064A" fails there; the web checks them in the labels that hold
// right-to-left text (below), so ICU's verdict is one of the ignored bits.
constexpr uint32_t kUncheckedErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_BIDI;

// The six rules of RFC 5893, section 2, for one label given as code points.
bool satisfies_bidi_rule(const std::u32string& label) {
  auto dir = [](char32_t c) { return u_charDirection(static_cast<UChar32>(c)); };
  if (label.empty()) return true;
  const UCharDirection first = dir(label.front());
  if (first != U_LEFT_TO_RIGHT && first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC) return false;
  const bool rtl = first != U_LEFT_TO_RIGHT;
  bool has_en = false, has_an = false;
  for (char32_t c : label) {
    switch (dir(c)) {
      case U_EUROPEAN_NUMBER: has_en = true; break;
      case U_ARABIC_NUMBER: if (!rtl) return false; has_an = true; break;
      case U_RIGHT_TO_LEFT: case U_RIGHT_TO_LEFT_ARABIC: if (!rtl) return false; break;
      case U_LEFT_TO_RIGHT: if (rtl) return false; break;
      case U_EUROPEAN_NUMBER_SEPARATOR: case U_COMMON_NUMBER_SEPARATOR: case U_EUROPEAN_NUMBER_TERMINATOR:
      case U_OTHER_NEUTRAL: case U_BOUNDARY_NEUTRAL: case U_DIR_NON_SPACING_MARK: break;
      default: return false;
    }
  }
  if (rtl && has_en && has_an) return false;
  size_t end = label.size();
  while (end > 0 && dir(label[end - 1]) == U_DIR_NON_SPACING_MARK) --end;
  if (end == 0) return false;
  const UCharDirection last = dir(label[end - 1]);
  if (rtl) {
    return last == U_RIGHT_TO_LEFT || last == U_RIGHT_TO_LEFT_ARABIC || last == U_EUROPEAN_NUMBER ||
           last == U_ARABIC_NUMBER;
  }
  return last == U_LEFT_TO_RIGHT || last == U_EUROPEAN_NUMBER;
}

// The bidirectional rules for each label of the processed domain that holds right-to-left
// text (R, AL or AN).
bool labels_satisfy_bidi_rule(const UIDNA* idna, std::string_view ascii) {
  std::string unicode(ascii.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToUnicodeUTF8(idna, ascii.data(), static_cast<int32_t>(ascii.size()), unicode.data(),
                                                 static_cast<int32_t>(unicode.size()), &info, &status);
  if (U_FAILURE(status)) return false;
  unicode.resize(static_cast<size_t>(length));
  std::u32string label;
  bool right_to_left = false;
  auto end_label = [&] {
    const bool ok = !right_to_left || satisfies_bidi_rule(label);
    label.clear();
    right_to_left = false;
    return ok;
  };
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(unicode.data(), i, length, c);
    if (c < 0) return false;
    if (c == '.') {
      if (!end_label()) return false;
      continue;
    }
    const UCharDirection d = u_charDirection(c);
    right_to_left = right_to_left || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
    label.push_back(static_cast<char32_t>(c));
  }
  return end_label();
}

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
    if ((info.errors & UIDNA_ERROR_BIDI) != 0 &&
        !labels_satisfy_bidi_rule(idna, std::string_view(out).substr(start))) {
      break;
    }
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
