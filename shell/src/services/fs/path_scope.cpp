#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/atomic_file.hpp"
#include "shell/services/fs.hpp"
#include "shell/xdg_dirs.hpp"

namespace shell::fs_scope {
namespace {

std::string forbidden(const std::string& path) { return "forbidden path: " + path; }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool at_component_start(std::string_view path, size_t i) { return i == 0 || path[i - 1] == '/'; }

bool match_from(std::string_view p, size_t pi, std::string_view s, size_t si) {
  while (pi < p.size()) {
    if (p[pi] == '*') {
      const bool across = pi + 1 < p.size() && p[pi + 1] == '*';
      size_t next = pi + (across ? 2 : 1);
      // A leading "." of a component is never matched by a wildcard.
      if (si < s.size() && s[si] == '.' && at_component_start(s, si)) return match_from(p, next, s, si);
      for (size_t end = si;; ++end) {
        if (match_from(p, next, s, end)) return true;
        if (end >= s.size() || (!across && s[end] == '/')) return false;
      }
    }
    if (si >= s.size()) return false;
    if (p[pi] == '?') {
      if (s[si] == '/' || (s[si] == '.' && at_component_start(s, si))) return false;
    } else if (fold(p[pi]) != fold(s[si])) {
      return false;
    }
    ++pi;
    ++si;
  }
  return si == s.size();
}

std::optional<std::string> canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// A pattern as the folder it is anchored in (canonical, "" for "/") and what follows it.
struct Anchored {
  std::string base;
  std::string rest;
};

std::optional<Anchored> anchor(std::string_view pattern, std::string_view identifier) {
  if (pattern.starts_with("$")) {
    size_t end = pattern.find('/');
    std::string_view variable = pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    auto folder = resolve_variable(variable, identifier);
    if (!folder || !folder->starts_with("/")) return std::nullopt;
    std::string base = canonical(*folder).value_or(normalize(*folder));
    if (base == "/") base.clear();
    return Anchored{std::move(base), end == std::string_view::npos ? std::string() : std::string(pattern.substr(end))};
  }
  if (pattern.starts_with("/")) return Anchored{std::string(), std::string(pattern)};
  return std::nullopt;
}

// Whether `target` (canonical) lies in the anchor's folder, spelled exactly, and the rest matches.
bool anchored_match(const Anchored& a, std::string_view target) {
  if (a.rest.empty()) return target == (a.base.empty() ? "/" : a.base);
  if (!target.starts_with(a.base)) return false;
  std::string_view after = target.substr(a.base.size());
  if (!after.starts_with("/")) return false;
  return glob_match(a.rest, after);
}

int open_beneath(int dir_fd, const std::string& path, uint64_t resolve) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = resolve;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how));
  if (fd >= 0 || errno != ENOSYS) return fd;
  // Older kernels: one component at a time, none of them a link.
  int current = ::openat(dir_fd, path.starts_with("/") ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (current >= 0 && start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      ::close(current);
      errno = EXDEV;
      return -1;
    }
    int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    current = next;
  }
  return current;
}

}  // namespace

std::optional<std::string> resolve_variable(std::string_view variable, std::string_view identifier) {
  static constexpr std::pair<std::string_view, std::string_view> kUserDirs[] = {
      {"DOWNLOAD", "DOWNLOAD"}, {"DESKTOP", "DESKTOP"}, {"DOCUMENT", "DOCUMENTS"}, {"PICTURE", "PICTURES"},
      {"VIDEO", "VIDEOS"},      {"AUDIO", "MUSIC"},     {"PUBLIC", "PUBLICSHARE"}, {"TEMPLATE", "TEMPLATES"},
  };
  for (const auto& [name, user_dir] : kUserDirs) {
    if (variable == name) return xdg::user_dir(user_dir);
  }
  const std::string app = "/" + std::string(identifier);
  if (variable == "HOME") return xdg::home();
  if (variable == "DATA" || variable == "LOCALDATA") return xdg::data_home();
  if (variable == "CONFIG") return xdg::config_home();
  if (variable == "CACHE") return xdg::cache_home();
  if (variable == "APPDATA" || variable == "APPLOCALDATA") return xdg::data_home() + app;
  if (variable == "APPCONFIG") return xdg::config_home() + app;
  if (variable == "APPCACHE") return xdg::cache_home() + app;
  if (variable == "APPLOG") return xdg::state_home() + app + "/logs";
  return std::nullopt;
}

bool glob_match(std::string_view pattern, std::string_view path) { return match_from(pattern, 0, path, 0); }

std::string normalize(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) out += "/" + std::string(part);
  return out.empty() ? "/" : out;
}

Status write_text_file(const TypedScope<FsScopeEntry>& scope, const std::string& path, std::string_view contents,
                       std::string_view identifier, const std::function<void()>& after_check) {
  if (!path.starts_with("/") || path.find('\0') != std::string::npos) return make_error(forbidden(path));
  const size_t slash = path.find_last_of('/');
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return make_error(forbidden(path));
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);

  // The target as it is on disk: links followed, existing folders made canonical.
  std::string target;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    auto resolved = canonical(path);
    if (!resolved) return make_error(forbidden(path));  // a link to nothing
    target = std::move(*resolved);
  } else {
    std::string folder = canonical(parent).value_or(normalize(parent));
    target = (folder == "/" ? "" : folder) + "/" + name;
  }

  for (const auto& entry : scope.deny) {
    auto a = anchor(entry.path, identifier);
    if (a && anchored_match(*a, target)) return make_error(forbidden(path));
  }
  std::optional<Anchored> allowed;
  for (const auto& entry : scope.allow) {
    auto a = anchor(entry.path, identifier);
    if (a && anchored_match(*a, target)) {
      allowed = std::move(a);
      break;
    }
  }
  if (!allowed) return make_error(forbidden(path));

  const size_t target_slash = target.find_last_of('/');
  const std::string target_name = target.substr(target_slash + 1);
  const std::string folder = target.substr(0, target_slash);  // "" for "/"
  std::string below = folder.substr(allowed->base.size());    // "" or "/sub/dir"
  if (below.starts_with("/")) below.erase(0, 1);

  if (after_check) after_check();

  // The anchor's folder, reached without any link (its path is canonical), then the target's
  // folder beneath it, again without links: a link swapped in since the check is refused.
  int base_fd = open_beneath(AT_FDCWD, allowed->base.empty() ? "/" : allowed->base, RESOLVE_NO_SYMLINKS);
  if (base_fd < 0) {
    return make_error(errno == ELOOP || errno == ENOTDIR ? forbidden(path)
                                                         : "Failed to write " + path + ": " + std::strerror(errno));
  }
  int dir_fd = base_fd;
  if (!below.empty()) {
    dir_fd = open_beneath(base_fd, below, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    const int saved = errno;
    ::close(base_fd);
    if (dir_fd < 0) {
      return make_error(saved == ELOOP || saved == EXDEV ? forbidden(path)
                                                         : "Failed to write " + path + ": " + std::strerror(saved));
    }
  }
  auto written = write_file_atomically(dir_fd, target_name, contents, 0666);
  ::close(dir_fd);
  if (!written) return make_error("Failed to write " + path + ": " + written.error());
  return {};
}

}  // namespace shell::fs_scope
