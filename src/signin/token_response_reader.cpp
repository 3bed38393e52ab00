// The strict single-pass reader of the backend's token reply. It keeps only the two fields it
// knows; every other member is checked against JSON's grammar and dropped without building
// anything, and without recursion, so that no nesting depth can exhaust the stack.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "signin/records.hpp"

namespace brindlewick::signin {

namespace {

constexpr bool is_whitespace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a run of plain characters inside a string: the quotation mark, the reverse
// solidus and the control characters; `with_non_ascii` adds every byte above U+007F.
constexpr std::array<bool, 256> make_string_stops(bool with_non_ascii) {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  if (with_non_ascii)
    for (int c = 0x80; c < 0x100; ++c) table[c] = true;
  return table;
}

constexpr auto grammar_stops = make_string_stops(false);
constexpr auto text_stops = make_string_stops(true);

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `p` (whose first byte is above U+007F), or 0.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  auto left = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && p[i] >= lo && p[i] <= hi;
  };
  unsigned char b = p[0];
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no UTF-16 surrogates
  if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// First byte in [p, end) that is a quotation mark, a reverse solidus or a control character.
const unsigned char* find_grammar_stop(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               control);
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && !grammar_stops[*p]) ++p;
  return p;
}

class Reader {
 public:
  explicit Reader(std::string_view body)
      : p_(reinterpret_cast<const unsigned char*>(body.data())), end_(p_ + body.size()) {}

  shell::Result<TokenResponse> read() {
    TokenResponse response;
    if (!read_document(response)) return shell::make_error(fault_);
    return response;
  }

 private:
  bool fail(const char* why) {
    fault_ = why;
    return false;
  }

  void skip_whitespace() {
    while (p_ != end_ && is_whitespace(*p_)) ++p_;
  }

  bool at(char c) const { return p_ != end_ && *p_ == static_cast<unsigned char>(c); }

  bool expect(char c, const char* why) {
    if (!at(c)) return fail(why);
    ++p_;
    return true;
  }

  bool read_document(TokenResponse& response) {
    skip_whitespace();
    if (p_ == end_) return fail("empty body");
    bool ok;
    if (*p_ == '{') {
      ++p_;
      ok = read_object(response);
    } else if (*p_ == '[') {
      ++p_;
      ok = read_array(response);
    } else {
      return fail("the reply is neither an object nor an array");
    }
    if (!ok) return false;
    skip_whitespace();
    return p_ == end_ || fail("trailing characters after the value");
  }

  bool read_object(TokenResponse& response) {
    skip_whitespace();
    if (at('}')) {
      ++p_;
      return true;
    }
    bool seen_token = false, seen_error = false;
    for (;;) {
      if (!at('"')) return fail("expected a key");
      key_.clear();
      if (!read_string(key_)) return false;
      std::optional<std::string>* field = nullptr;
      if (key_ == "sign_in_token") {
        if (seen_token) return fail("duplicate field sign_in_token");
        seen_token = true;
        field = &response.sign_in_token;
      } else if (key_ == "error") {
        if (seen_error) return fail("duplicate field error");
        seen_error = true;
        field = &response.error;
      }
      skip_whitespace();
      if (!expect(':', "expected a colon")) return false;
      skip_whitespace();
      if (!(field ? read_field(*field) : skip_value())) return false;
      skip_whitespace();
      if (at(',')) {
        ++p_;
        skip_whitespace();
        continue;
      }
      return expect('}', "expected a comma or the end of the object");
    }
  }

  bool read_array(TokenResponse& response) {
    skip_whitespace();
    if (!read_field(response.sign_in_token)) return false;
    skip_whitespace();
    if (!expect(',', "the array needs two elements")) return false;
    skip_whitespace();
    if (!read_field(response.error)) return false;
    skip_whitespace();
    return expect(']', "the array may hold only two elements");
  }

  // A field's value: null leaves it absent, a string makes it present.
  bool read_field(std::optional<std::string>& field) {
    if (at('n')) return skip_literal("null");
    if (!at('"')) return fail("a field must be a string or null");
    std::string text;
    if (!read_string(text)) return false;
    field = std::move(text);
    return true;
  }

  bool skip_literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return fail("invalid literal");
    p_ += word.size();
    return true;
  }

  // A string whose text is used: valid UTF-8, no raw control characters, JSON's escapes only,
  // surrogate escapes in pairs. `p_` is at the opening quotation mark.
  bool read_string(std::string& out) {
    ++p_;
    const unsigned char* run = p_;
    for (;;) {
      while (p_ != end_ && !text_stops[*p_]) ++p_;
      if (p_ == end_) return fail("unterminated string");
      unsigned char c = *p_;
      if (c >= 0x80) {
        std::size_t n = utf8_sequence_length(p_, end_);
        if (n == 0) return fail("invalid UTF-8 in string");
        p_ += n;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return fail("control character in string");
      if (!read_escape(out)) return false;
      run = p_;
    }
  }

  bool read_hex4(uint32_t& value) {
    if (end_ - p_ < 4) return fail("truncated unicode escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(p_[i]);
      if (digit < 0) return fail("invalid unicode escape");
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    p_ += 4;
    return true;
  }

  // `p_` is at the reverse solidus.
  bool read_escape(std::string& out) {
    ++p_;
    if (p_ == end_) return fail("unterminated string");
    unsigned char c = *p_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    uint32_t cp;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("unpaired low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("unpaired high surrogate");
      p_ += 2;
      uint32_t low;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired high surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // A string that is passed over: only its grammar is checked. `p_` is at the opening mark.
  bool skip_string() {
    ++p_;
    for (;;) {
      p_ = find_grammar_stop(p_, end_);
      if (p_ == end_) return fail("unterminated string");
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return fail("control character in string");
      if (end_ - p_ < 2) return fail("unterminated string");
      switch (p_[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          p_ += 2;
          break;
        case 'u':
          p_ += 2;
          uint32_t ignored;
          if (!read_hex4(ignored)) return false;
          break;
        default:
          return fail("invalid escape");
      }
    }
  }

  bool skip_digits() {
    const unsigned char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start || fail("expected a digit");
  }

  bool skip_number() {
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
      skip_digits();
    } else {
      return fail("invalid number");
    }
    if (at('.')) {
      ++p_;
      if (!skip_digits()) return false;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!skip_digits()) return false;
    }
    return true;
  }

  // After "{" and whitespace: a key, whitespace, a colon and whitespace.
  bool skip_member_head() {
    if (!at('"')) return fail("expected a key");
    if (!skip_string()) return false;
    skip_whitespace();
    if (!expect(':', "expected a colon")) return false;
    skip_whitespace();
    return true;
  }

  // A whole JSON value of any depth, dropped. The open containers are kept as one bit each
  // (set: object, clear: array) instead of as stack frames. `p_` is at the value's first byte.
  bool skip_value() {
    std::size_t depth = 0;
    auto push = [&](bool object) {
      if (depth / 64 == open_.size()) open_.push_back(0);
      uint64_t bit = uint64_t{1} << (depth % 64);
      open_[depth / 64] = object ? (open_[depth / 64] | bit) : (open_[depth / 64] & ~bit);
      ++depth;
    };
    auto top_is_object = [&] { return (open_[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1; };

    for (;;) {
      if (p_ == end_) return fail("unexpected end of the body");
      switch (*p_) {
        case '{':
          ++p_;
          skip_whitespace();
          if (at('}')) {
            ++p_;
            break;
          }
          push(true);
          if (!skip_member_head()) return false;
          continue;
        case '[':
          ++p_;
          skip_whitespace();
          if (at(']')) {
            ++p_;
            break;
          }
          push(false);
          continue;
        case '"':
          if (!skip_string()) return false;
          break;
        case 't':
          if (!skip_literal("true")) return false;
          break;
        case 'f':
          if (!skip_literal("false")) return false;
          break;
        case 'n':
          if (!skip_literal("null")) return false;
          break;
        default:
          if (!skip_number()) return false;
          break;
      }
      // A value has ended: close the containers that end here, or go on to the next element.
      for (;;) {
        if (depth == 0) return true;
        skip_whitespace();
        if (p_ == end_) return fail("unexpected end of the body");
        bool object = top_is_object();
        if (*p_ == ',') {
          ++p_;
          skip_whitespace();
          if (object && !skip_member_head()) return false;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return fail("expected a comma or a closing bracket");
        ++p_;
        --depth;
      }
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
  const char* fault_ = "";
  std::string key_;
  std::vector<uint64_t> open_;
};

}  // namespace

shell::Result<TokenResponse> read_token_response(std::string_view body) {
  return Reader(body).read();
}

}  // namespace brindlewick::signin
