// Fuzzes the URL parser on its own and against fixed bases, and the form-urlencoded parser.
// Every input parses or fails without a crash. A parse result is a fixed point: parsing its
// href again gives the same href. Its href is printable ASCII, and its components put back
// together give exactly its href. Form pairs are valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/url.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "%s\n  input:  \"%.*s\"\n  detail: \"%.*s\"\n", what,
               static_cast<int>(input.size()), input.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// An oracle of its own, independent of the parser's UTF-8 code.
bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code_point = 0;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kSmallest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string reassemble(const shell::Url& url) {
  std::string out(url.scheme());
  out += ':';
  if (const std::optional<std::string_view> host = url.host()) {
    out += "//";
    if (!url.username().empty() || !url.password().empty()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += *host;
    if (url.port()) {
      out += ':';
      out += std::to_string(*url.port());
    }
  } else if (!url.has_opaque_path() && url.path().substr(0, 2) == "//") {
    out += "/.";
  }
  out += url.path();
  if (url.query()) {
    out += '?';
    out += *url.query();
  }
  if (url.fragment()) {
    out += '#';
    out += *url.fragment();
  }
  return out;
}

void check_form(std::string_view input) {
  for (const auto& [name, value] : shell::parse_form_urlencoded(input)) {
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) fail("form pair not UTF-8", input, name);
  }
}

void check_url(std::string_view input, const shell::Url& url) {
  const std::string& href = url.href();
  for (char c : href) {
    if (c < 0x20 || c > 0x7E) fail("href not printable ASCII", input, href);
  }
  if (reassemble(url) != href) fail("components do not give the href", input, href);

  const shell::Result<shell::Url> again = shell::Url::parse(href);
  if (!again) fail("href does not parse again", input, href);
  if (again->href() != href) fail("parsing the href changes it", input, again->href());

  const bool tuple_origin = url.is_special() && url.scheme() != "file";
  if (url.same_origin(url) != tuple_origin) fail("same_origin with itself", input, href);
  if (url.query()) check_form(*url.query());
}

shell::Url parse_base(const char* text) {
  const shell::Result<shell::Url> url = shell::Url::parse(text);
  if (!url) fail("fixed base does not parse", text, url.error());
  return *url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const shell::Url kBases[] = {
      parse_base("https://user:pass@example.com:8080/a/b/c?q=1#f"),
      parse_base("file:///C:/dir/file.txt?q"),
      parse_base("sc://host/p/q?x"),
      parse_base("web+demo:/.//not-a-host/x"),
  };
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const shell::Result<shell::Url> url = shell::Url::parse(input)) check_url(input, *url);
  for (const shell::Url& against : kBases) {
    if (const shell::Result<shell::Url> url = shell::Url::parse(input, against)) {
      check_url(input, *url);
    }
  }
  check_form(input);
  return 0;
}
