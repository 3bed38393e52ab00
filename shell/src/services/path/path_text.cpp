// Path operations on POSIX path texts, as web developers know them from Node's `path`.
#include <string>
#include <vector>

#include "shell/services/path.hpp"

namespace shell::path_text {

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Splits on '/', drops empty and "." segments, and lets ".." cancel the previous real segment,
// keeping the input's leading and trailing slash. Example: "a/./b/../../../c/" leaves parts [..,
// c] and returns "../c/", while "/a/../.." returns "/".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= gives one more pass after the last slash so the final segment, possibly empty, is seen;
  // start then becomes size + 1 and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." cancels only a real name; after another ".." it must stack, so "../.." stays two
      // levels up.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);  // a relative path may climb above its start; "/.." is "/"
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // When everything cancelled out, a relative path becomes "." and an absolute one "/", and the
  // trailing slash is not added back in this case.
  if (out.empty()) return absolute ? "/" : ".";
  if (trailing && out != "/") out += '/';
  return out;
}

// Empty parts are skipped so they add no extra slash, and the result is normalized: {"a/", "../b"}
// joins to "a//../b" and gives "b", while no parts at all give ".".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view working_dir) {
  std::string resolved;
  // Walks from the last part backwards, prepending each one, and stops once the text starts with
  // '/', so an absolute part discards everything before it: {"/x", "y", "/z", "w"} becomes "/z/w".
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(resolved); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
  }
  // If the text is still relative after all parts, it is anchored at the working directory; with
  // no non-empty parts the result is the working directory itself.
  if (!is_absolute(resolved)) resolved = std::string(working_dir) + (resolved.empty() ? "" : "/" + resolved);
  std::string out = normalize(resolved);
  // Unlike normalize, resolve drops a trailing slash, except for the root "/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

namespace {
// The path without the slashes that end it (but "/" stays "/").
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}
}  // namespace

std::string dirname(std::string_view path) {
  path = strip_trailing(path);
  if (path.empty()) return ".";
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Slashes running into the last one are removed too, so "/a//b" gives "/a", while "/b" leaves an
  // empty prefix and gives "/".
  std::string_view dir = strip_trailing(path.substr(0, slash));
  if (dir.empty()) return "/";
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing(path);
  if (path == "/") return "";
  const size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The suffix is removed only when something remains, so basename(".txt", ".txt") keeps ".txt".
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  const std::string base = basename(path);
  const size_t dot = base.rfind('.');
  // A name that only begins with a dot (".bashrc") has no extension.
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

}  // namespace shell::path_text
