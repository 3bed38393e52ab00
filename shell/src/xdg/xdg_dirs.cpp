#include "shell/xdg_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace shell::xdg {

namespace {

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string under_home_or(const char* variable, std::string_view fallback) {
  if (auto path = absolute_env(variable)) return *path;
  return home() + "/" + std::string(fallback);
}

struct UserDir {
  std::string_view name;
  std::string_view fallback;
};

constexpr std::array<UserDir, 8> kUserDirs{{{"DESKTOP", "Desktop"},
                                            {"DOWNLOAD", "Downloads"},
                                            {"TEMPLATES", "Templates"},
                                            {"PUBLICSHARE", "Public"},
                                            {"DOCUMENTS", "Documents"},
                                            {"MUSIC", "Music"},
                                            {"PICTURES", "Pictures"},
                                            {"VIDEOS", "Videos"}}};

// One value of user-dirs.dirs: "$HOME/rest" or "/absolute", in double quotes, with
// backslash escapes; anything else is not a usable line.
std::optional<std::string> user_dirs_value(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
  std::string value;
  for (size_t i = 1; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < quoted.size()) c = quoted[++i];
    value.push_back(c);
  }
  if (value.starts_with("$HOME")) {
    std::string rest = value.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    value = home() + rest;
  } else if (!value.starts_with("/")) {
    return std::nullopt;
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

std::string home() {
  if (auto path = absolute_env("HOME")) return *path;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                 entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  return "/";
}

std::string data_home() { return under_home_or("XDG_DATA_HOME", ".local/share"); }
std::string config_home() { return under_home_or("XDG_CONFIG_HOME", ".config"); }
std::string cache_home() { return under_home_or("XDG_CACHE_HOME", ".cache"); }
std::string state_home() { return under_home_or("XDG_STATE_HOME", ".local/state"); }
std::optional<std::string> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

std::optional<std::string> user_dir(std::string_view name) {
  const UserDir* known = nullptr;
  for (const UserDir& dir : kUserDirs) {
    if (dir.name == name) known = &dir;
  }
  if (known == nullptr) return std::nullopt;

  const std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::optional<std::string> found;
  std::ifstream file(config_home() + "/user-dirs.dirs");
  for (std::string line; std::getline(file, line);) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    if (auto value = user_dirs_value(std::string_view(line).substr(start + key.size()))) found = std::move(value);
  }
  if (found) return found;
  return home() + "/" + std::string(known->fallback);
}

}  // namespace shell::xdg
