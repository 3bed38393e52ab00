#include "acl/glob.hpp"

#include <cstdint>

namespace shell {
namespace {

// Decodes UTF-8; a byte that does not begin a valid sequence stands for itself.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    const size_t extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 4;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
    bool valid = extra < 4;
    for (size_t k = 1; valid && k <= extra; ++k) {
      if (i + k >= text.size()) {
        valid = false;
        break;
      }
      const auto cont = static_cast<uint8_t>(text[i + k]);
      if ((cont & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (cont & 0x3Fu);
    }
    if (!valid) {
      out.push_back(b);
      ++i;
    } else {
      out.push_back(c);
      i += extra + 1;
    }
  }
  return out;
}

char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  const std::u32string chars = decode(pattern);
  for (size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i];
    if (c == U'?') {
      glob.tokens_.push_back(Token{Kind::AnyChar, 0, false, {}});
      ++i;
    } else if (c == U'*') {
      size_t run = 0;
      while (i + run < chars.size() && chars[i + run] == U'*') ++run;
      if (run > 2) {
        return make_error("invalid glob pattern \"" + glob.text_ + "\": wildcards are either \"*\" or \"**\"");
      }
      glob.tokens_.push_back(Token{run == 2 ? Kind::AnyRecursiveSequence : Kind::AnySequence, 0, false, {}});
      i += run;
    } else if (c == U'[') {
      Token token{Kind::Class, 0, false, {}};
      size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'!') {
        token.negated = true;
        ++j;
      }
      const size_t first = j;
      // A "]" right after "[" or "[!" is a member, not the end.
      while (j < chars.size() && (chars[j] != U']' || j == first)) {
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          token.ranges.push_back({chars[j], chars[j + 2]});
          j += 3;
        } else {
          token.ranges.push_back({chars[j], chars[j]});
          ++j;
        }
      }
      if (j >= chars.size()) {
        return make_error("invalid glob pattern \"" + glob.text_ + "\": unterminated character class");
      }
      glob.tokens_.push_back(std::move(token));
      i = j + 1;
    } else {
      glob.tokens_.push_back(Token{Kind::Char, c, false, {}});
      ++i;
      continue;
    }
    glob.literal_ = false;
  }
  return glob;
}

bool GlobPattern::token_matches_char(const Token& token, char32_t c, const GlobOptions& options) const {
  switch (token.kind) {
    case Kind::Char:
      return options.case_sensitive ? token.ch == c : fold(token.ch) == fold(c);
    case Kind::AnyChar:
      return !(options.literal_separator && c == U'/');
    case Kind::Class: {
      if (options.literal_separator && c == U'/') return false;
      bool in = false;
      for (const auto& r : token.ranges) {
        if ((c >= r.first && c <= r.last) ||
            (!options.case_sensitive && fold(c) >= fold(r.first) && fold(c) <= fold(r.last))) {
          in = true;
          break;
        }
      }
      return in != token.negated;
    }
    default:
      return false;
  }
}

bool GlobPattern::matches(std::string_view text, const GlobOptions& options) const {
  if (literal_ && options.case_sensitive && !options.literal_leading_dot) return text == text_;
  const std::u32string chars = decode(text);
  const size_t n = chars.size();
  // A "." that only a literal "." may match.
  auto guarded_dot = [&](size_t pos) {
    return options.literal_leading_dot && chars[pos] == U'.' &&
           (pos == 0 || (options.literal_separator && chars[pos - 1] == U'/'));
  };
  // reach[p]: the tokens so far can consume exactly the first p characters.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const Token& token : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    if (token.kind == Kind::AnySequence || token.kind == Kind::AnyRecursiveSequence) {
      const bool crosses = token.kind == Kind::AnyRecursiveSequence || !options.literal_separator;
      for (size_t p = 0; p <= n; ++p) {
        if (reach[p]) next[p] = 1;
        if (next[p] && p < n && !guarded_dot(p) && (crosses || chars[p] != U'/')) next[p + 1] = 1;
      }
    } else {
      for (size_t p = 0; p < n; ++p) {
        if (!reach[p]) continue;
        if (guarded_dot(p) && !(token.kind == Kind::Char && token.ch == U'.')) continue;
        if (token_matches_char(token, chars[p], options)) next[p + 1] = 1;
      }
    }
    reach.swap(next);
    bool any = false;
    for (char r : reach) any = any || r;
    if (!any) return false;
  }
  return reach[n] != 0;
}

}  // namespace shell
