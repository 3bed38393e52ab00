// Semantic versions (semver 2.0.0): parsing and precedence.

#include <algorithm>
#include <charconv>
#include <vector>

#include "shell/context.hpp"

namespace shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::string quoted(char c) { return std::string("'") + c + "'"; }

Result<uint64_t> parse_number(std::string_view& rest, const char* what) {
  size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  if (n == 0) {
    if (rest.empty()) return make_error(std::string("unexpected end of input while parsing ") + what);
    return make_error("unexpected character " + quoted(rest[0]) + " while parsing " + what);
  }
  if (n > 1 && rest[0] == '0') return make_error(std::string("invalid leading zero in ") + what);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, value);
  if (ec != std::errc() || end != rest.data() + n) {
    return make_error(std::string("value of ") + what + " exceeds u64::MAX");
  }
  rest.remove_prefix(n);
  return value;
}

Status expect_dot(std::string_view& rest, const char* next) {
  if (rest.empty()) return make_error(std::string("unexpected end of input while parsing ") + next);
  if (rest[0] != '.') return make_error("unexpected character " + quoted(rest[0]) + " after " + next);
  rest.remove_prefix(1);
  return {};
}

// Dot-separated identifiers up to `stop` (or the end).
Result<std::string> parse_identifiers(std::string_view& rest, char stop, bool numeric_rules, const char* what) {
  const size_t end = std::min(rest.find(stop), rest.size());
  const std::string_view text = rest.substr(0, end);
  size_t start = 0;
  while (true) {
    const size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view id = text.substr(start, dot - start);
    if (id.empty()) return make_error(std::string("empty identifier segment in ") + what);
    for (char c : id) {
      if (!is_identifier_char(c)) return make_error("unexpected character " + quoted(c) + " in " + what);
    }
    if (numeric_rules && id.size() > 1 && id[0] == '0' && is_numeric(id)) {
      return make_error(std::string("invalid leading zero in ") + what + " identifier");
    }
    if (dot == text.size()) break;
    start = dot + 1;
  }
  rest.remove_prefix(end);
  return std::string(text);
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  if (s.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

int compare_numeric_text(std::string_view a, std::string_view b) {
  // Leading zeros (allowed in build metadata) do not change the value.
  const auto strip = [](std::string_view s) {
    const size_t nz = s.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
  };
  const std::string_view x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Identifier by identifier: numeric ones by value and below alphanumeric ones, alphanumeric ones
// in ASCII order; with an equal common part, more identifiers rank higher.
int compare_identifiers(std::string_view a, std::string_view b) {
  const auto xs = split_dots(a), ys = split_dots(b);
  for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = is_numeric(xs[i]), yn = is_numeric(ys[i]);
    int c = 0;
    if (xn && yn) {
      c = compare_numeric_text(xs[i], ys[i]);
    } else if (xn != yn) {
      c = xn ? -1 : 1;
    } else {
      const int raw = xs[i].compare(ys[i]);
      c = raw < 0 ? -1 : raw > 0 ? 1 : 0;
    }
    if (c != 0) return c;
  }
  if (xs.size() != ys.size()) return xs.size() < ys.size() ? -1 : 1;
  return 0;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return make_error("empty string, expected a semver version");
  SemVer v;
  std::string_view rest = text;
  auto major = parse_number(rest, "major version number");
  if (!major) return std::move(major).take_error();
  if (Status s = expect_dot(rest, "major version number"); !s) return std::move(s).take_error();
  auto minor = parse_number(rest, "minor version number");
  if (!minor) return std::move(minor).take_error();
  if (Status s = expect_dot(rest, "minor version number"); !s) return std::move(s).take_error();
  auto patch = parse_number(rest, "patch version number");
  if (!patch) return std::move(patch).take_error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    auto pre = parse_identifiers(rest, '+', true, "pre-release");
    if (!pre) return std::move(pre).take_error();
    v.pre_release = std::move(pre).value();
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    auto build = parse_identifiers(rest, '\0', false, "build metadata");
    if (!build) return std::move(build).take_error();
    v.build = std::move(build).value();
  }
  if (!rest.empty()) return make_error("unexpected character " + quoted(rest[0]) + " after patch version number");
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release ranks below its release.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (const int c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  // Build metadata breaks ties last; none ranks below some.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

}  // namespace shell
