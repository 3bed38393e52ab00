/*
 * Maps a base-directory name, matched without regard to ASCII case, to a folder path through a
 * fixed table of name and lookup pairs. Each table entry holds a Folder callable built by one of
 * three factories: one asks xdg for a named user folder, one calls a base-folder function as is,
 * and one appends the application's identifier, and optionally a subfolder, to a base folder.
 * resolve_base_directory lowers both sides of the comparison and runs the first matching entry's
 * callable with the caller's context and install settings. Of the two, only the resource entry
 * reads the install settings and only the own() entries read the context.
 */
#include <cstdlib>
#include <functional>
#include <map>

#include "shell/context.hpp"
#include "shell/install.hpp"
#include "shell/services/path.hpp"
#include "shell/xdg_dirs.hpp"

namespace shell {

namespace {

// Only ASCII A to Z are lowered; other bytes, UTF-8 included, pass through unchanged, so "AppData"
// and "appdata" match but non-ASCII case forms do not.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

using Folder = std::function<Result<std::string>(const AppContext&, const InstallSettings*)>;

// The name pointer is captured, not copied, so it must outlive the table; the string literals
// passed in the table do.
Folder user(const char* name) {
  return [name](const AppContext&, const InstallSettings*) -> Result<std::string> {
    if (auto dir = xdg::user_dir(name)) return *dir;
    return make_error(std::string("unknown user folder ") + name);
  };
}

Folder plain(std::string (*base)()) {
  return [base](const AppContext&, const InstallSettings*) -> Result<std::string> { return base(); };
}

// The application's own folder under a base folder, named by the bundle identifier.
Folder own(std::string (*base)(), const char* below = nullptr) {
  return [base, below](const AppContext& context, const InstallSettings*) -> Result<std::string> {
    // Without this check the result would be the base folder followed by a bare slash, so an empty
    // identifier is reported as an error instead.
    if (context.config.identifier.empty()) return make_error("the application has no identifier");
    // Example: identifier "org.demo.tool" with a data home of "/home/u/.local/share" gives
    // "/home/u/.local/share/org.demo.tool", and with below set to "logs" a further "/logs" is
    // appended.
    std::string dir = base() + "/" + context.config.identifier;
    if (below) dir += std::string("/") + below;
    return dir;
  };
}

std::string bin_home() {
  const char* value = std::getenv("XDG_BIN_HOME");
  // Only an absolute value is honoured; an unset, empty or relative XDG_BIN_HOME falls back to
  // .local/bin under xdg::home().
  if (value && value[0] == '/') return value;
  return xdg::home() + "/.local/bin";
}

std::string temp_dir() {
  const char* value = std::getenv("TMPDIR");
  // As with bin_home, an unset, empty or relative TMPDIR falls back to "/tmp".
  if (value && value[0] == '/') return value;
  return "/tmp";
}

struct Entry {
  std::string_view name;
  Folder folder;
};

const std::vector<Entry>& entries() {
  // Built once on first use; initialization of a function-local static is thread-safe since C++11.
  static const std::vector<Entry> table = {
      {"audio", user("MUSIC")},
      {"cache", plain(xdg::cache_home)},
      {"config", plain(xdg::config_home)},
      {"data", plain(xdg::data_home)},
      {"localData", plain(xdg::data_home)},
      {"desktop", user("DESKTOP")},
      {"document", user("DOCUMENTS")},
      {"download", user("DOWNLOAD")},
      {"executable", plain(bin_home)},
      {"font", [](const AppContext&, const InstallSettings*) -> Result<std::string> {
         return xdg::data_home() + "/fonts";
       }},
      {"home", plain(xdg::home)},
      {"picture", user("PICTURES")},
      {"public", user("PUBLICSHARE")},
      {"runtime", [](const AppContext&, const InstallSettings*) -> Result<std::string> {
         if (auto dir = xdg::runtime_dir()) return *dir;
         return make_error("the user's runtime folder is not set (XDG_RUNTIME_DIR)");
       }},
      {"template", user("TEMPLATES")},
      {"video", user("VIDEOS")},
      {"resource", [](const AppContext&, const InstallSettings* install) -> Result<std::string> {
         if (install && install->resource_dir) return *install->resource_dir;
         return make_error("the program's resource folder was not found");
       }},
      {"temp", plain(temp_dir)},
      {"appConfig", own(xdg::config_home)},
      {"appData", own(xdg::data_home)},
      {"appLocalData", own(xdg::data_home)},
      {"appCache", own(xdg::cache_home)},
      {"appLog", own(xdg::state_home, "logs")},
  };
  return table;
}

}  // namespace

Result<std::string> resolve_base_directory(std::string_view name, const AppContext& context,
                                           const InstallSettings* install) {
  const std::string wanted = lower(name);
  for (const auto& e : entries()) {
    // Linear scan where the first match wins; the entry names stay distinct after lowering, so
    // table order does not change the result.
    if (lower(e.name) == wanted) return e.folder(context, install);
  }
  return make_error("unknown base directory `" + std::string(name) + "`");
}

}  // namespace shell
