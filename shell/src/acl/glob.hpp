#pragma once
// Glob patterns matched against a whole text: "?" one character, "*" any run of characters,
// "**" any run including separators, "[abc]", "[a-z]" and "[!abc]" character classes.

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct GlobOptions {
  bool case_sensitive = true;           // false: A-Z and a-z match without regard to case
  bool literal_separator = false;       // true: "*", "?" and classes never match "/"
  bool literal_leading_dot = false;     // true: a "." that begins the text or a path component
                                        // is matched only by a literal "."
};

class GlobPattern {
 public:
  // Fails on an unterminated class and on three or more "*" in a row.
  static Result<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text, const GlobOptions& options = {}) const;
  const std::string& text() const noexcept { return text_; }
  bool is_literal() const noexcept { return literal_; }

 private:
  enum class Kind { Char, AnyChar, AnySequence, AnyRecursiveSequence, Class };
  struct Range {
    char32_t first, last;
  };
  struct Token {
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

  bool token_matches_char(const Token& token, char32_t c, const GlobOptions& options) const;

  std::string text_;
  std::vector<Token> tokens_;
  bool literal_ = true;
};

}  // namespace shell
