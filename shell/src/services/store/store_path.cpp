#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "shell/services/store.hpp"

namespace shell {

namespace {

Error refused(std::string_view path, const char* why) {
  return make_error("store path `" + std::string(path) + "` is not allowed: " + why);
}

// The canonical form of the longest existing prefix of `path`, with the rest appended.
std::optional<std::string> canonical_prefix(const std::string& path) {
  std::string existing = path;
  std::string rest;
  while (true) {
    char resolved[PATH_MAX];
    if (::realpath(existing.c_str(), resolved)) return std::string(resolved) + rest;
    // A link whose target is missing may lead anywhere once it appears.
    struct stat info{};
    if (::lstat(existing.c_str(), &info) == 0) return std::nullopt;
    auto slash = existing.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    rest = existing.substr(slash) + rest;
    existing = existing.substr(0, slash);
  }
}

bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

Result<std::string> resolve_store_path(const std::string& folder, std::string_view path) {
  if (path.empty()) return refused(path, "it is empty");
  if (path.find('\0') != std::string_view::npos) return refused(path, "it holds a NUL byte");
  if (path.size() > 1024) return refused(path, "it is longer than 1024 bytes");
  if (path.front() == '/') return refused(path, "it is absolute");
  size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view component = path.substr(start, slash - start);
    if (component.empty() || component == ".") return refused(path, "it has an empty or \".\" component");
    if (component == "..") return refused(path, "it leaves the data folder (\"..\")");
    start = slash + 1;
  }
  if (path.back() == '/') return refused(path, "it names a folder");
  const std::string file = folder + "/" + std::string(path);
  // Links are followed as far as the path exists: the result must stay in the folder.
  auto base = canonical_prefix(folder);
  auto target = canonical_prefix(file);
  if (!base || !target || !inside(*target, *base)) return refused(path, "a link leads out of the data folder");
  return file;
}

}  // namespace shell
