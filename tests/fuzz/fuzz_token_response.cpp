// Fuzzes the token-reply reader. Every body is read or refused without a crash, whatever its
// size or depth. The texts it gives are valid UTF-8 and come back unchanged through the
// writer and the reader. Where a general JSON parser (nlohmann::json, through its event
// interface) judges the same body by the same rules, both agree on acceptance and on the
// two fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "signin/records.hpp"

namespace {

using brindlewick::signin::append_json_string;
using brindlewick::signin::read_token_response;
using brindlewick::signin::TokenResponse;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n  input: \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// An oracle of its own, independent of the reader's UTF-8 code.
bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t cp;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Judges a body by the reader's rules from nlohmann's parse events.
class ShapeJudge : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool shape_ok = true;
  bool comparable = true;  // false when nlohmann refuses for a reason the reader does not share
  TokenResponse fields;

  bool null() override { return field_value(std::nullopt); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override { return field_value(value); }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override {
    if (depth_ == 1 && top_is_array_ && elements_ != 2) return refuse();
    return close();
  }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (name == "sign_in_token") {
      if (seen_token_) return refuse();
      seen_token_ = true;
      target_ = &fields.sign_in_token;
    } else if (name == "error") {
      if (seen_error_) return refuse();
      seen_error_ = true;
      target_ = &fields.error;
    } else {
      target_ = nullptr;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (e.id == 406) comparable = false;  // a number out of range: the reader checks grammar only
    return false;
  }

 private:
  bool refuse() {
    shape_ok = false;
    return false;
  }

  // A value directly inside the top-level container.
  bool top_level_value() const { return depth_ == 1; }

  bool field_value(std::optional<std::string> value) {
    if (depth_ == 0) return refuse();  // a scalar body
    if (!top_level_value()) return true;
    if (top_is_array_) {
      ++elements_;
      if (elements_ == 1) fields.sign_in_token = std::move(value);
      if (elements_ == 2) fields.error = std::move(value);
      return elements_ <= 2 || refuse();
    }
    if (target_) *target_ = std::move(value);
    return true;
  }

  bool scalar() {
    if (depth_ == 0) return refuse();
    if (top_level_value() && (top_is_array_ || target_)) return refuse();
    return true;
  }

  bool open(bool object) {
    if (depth_ == 0) {
      top_is_array_ = !object;
    } else if (top_level_value() && (top_is_array_ || target_)) {
      return refuse();
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_array_ = false;
  std::size_t elements_ = 0;
  bool seen_token_ = false, seen_error_ = false;
  std::optional<std::string>* target_ = nullptr;
};

void check_round_trip(const char* key, const std::string& text, std::string_view input) {
  if (!is_valid_utf8(text)) fail("a field is not valid UTF-8", input);
  std::string body = "{\"";
  body += key;
  body += "\":";
  append_json_string(body, text);
  body += '}';
  auto again = read_token_response(body);
  if (!again.ok()) fail("the reader refuses what the writer wrote", input);
  const auto& field = std::string_view(key) == "error" ? again->error : again->sign_in_token;
  if (field != text) fail("a field does not survive writing and reading", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = read_token_response(input);

  if (read.ok()) {
    if (read->sign_in_token) check_round_trip("sign_in_token", *read->sign_in_token, input);
    if (read->error) check_round_trip("error", *read->error, input);
  }

  // nlohmann refuses invalid UTF-8 and unpaired surrogate escapes anywhere, skips a byte-order
  // mark and stops at a NUL byte; the reader differs in all four, so such bodies are not compared.
  if (!is_valid_utf8(input) || input.starts_with("\xEF\xBB\xBF") || input.find('\0') != std::string_view::npos ||
      input.find("\\ud") != std::string_view::npos || input.find("\\uD") != std::string_view::npos)
    return 0;
  ShapeJudge judge;
  bool parsed = nlohmann::json::sax_parse(input, &judge);
  if (!judge.comparable) return 0;
  bool expected = parsed && judge.shape_ok;
  if (expected != read.ok()) fail(expected ? "the reader refuses a good body" : "the reader accepts a bad body", input);
  if (expected && (judge.fields.sign_in_token != read->sign_in_token || judge.fields.error != read->error))
    fail("the reader gives other fields than nlohmann", input);
  return 0;
}
