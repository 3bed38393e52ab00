#pragma once
// The file-system service ("fs"): writing a text file where the call's scope allows it.
//
// Page command:
//   write_text_file  {path: text, contents: text}  -> null
//       Creates or replaces the file at the absolute `path` with `contents` (UTF-8), atomically
//       (a temporary file in the same folder, flushed, renamed over the old one).
//
// Scope entries: {"path": pattern}, where a pattern begins with a folder variable ("$DOWNLOAD",
// "$HOME", "$DESKTOP", "$DOCUMENT", ...: see `fs_scope::resolve_variable`) or "/" and then:
//   "*"  any run of characters inside one path component, never "/", and not a leading "."
//   "**" any run of characters, "/" included
//   "?"  one character other than "/" (not a leading ".")
// letters A-Z match without regard to case; any other character must be equal. Before matching,
// links are followed and an existing path is made canonical; a folder variable stands for its
// folder's canonical path, which the target must lie in as it is spelled on disk (matching
// without regard to case never reaches another folder than the variable's).
//
// The check and the write are about the same file: the variable's folder is opened once, the
// target's folder is opened beneath it without following any link, and the file is written
// relative to that folder; the rename that puts it in place replaces a link standing at the
// file's name instead of following it.
// Refused: "forbidden path: <path>".

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

struct FsScopeEntry {
  std::string path;
  static Result<FsScopeEntry> from_scope_entry(const nlohmann::json& entry);
};

class FsService : public Service {
 public:
  static constexpr std::string_view kName = "fs";

  std::string_view name() const override { return kName; }
  Status initialize(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, Invoke& call) override;

 private:
  std::string identifier_;
};

namespace fs_scope {

// A folder variable's folder, as the environment names it now; none for an unknown one.
// `identifier` names the application's own folders ($APPDATA, $APPCONFIG, $APPCACHE, ...).
std::optional<std::string> resolve_variable(std::string_view variable, std::string_view identifier);

// The glob match of a pattern (after its folder) against a path, by the rules above.
bool glob_match(std::string_view pattern, std::string_view path);

// Collapses ".", ".." and repeated "/" of an absolute path without touching the disk.
std::string normalize(std::string_view absolute_path);

// Writes `contents` to `path` when `scope` allows it, by the rules above. `after_check`, when
// given, runs between the check and the write (where a test puts its race).
Status write_text_file(const TypedScope<FsScopeEntry>& scope, const std::string& path, std::string_view contents,
                       std::string_view identifier, const std::function<void()>& after_check = nullptr);

}  // namespace fs_scope

}  // namespace shell
