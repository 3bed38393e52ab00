#pragma once
// Files that services keep for the user (stores, window state): written so that a crash or a
// kill at any moment leaves either the old or the new content, and read so that a damaged file
// is kept aside instead of being replaced by empty data.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell::files {

// Writes `content` to a temporary file in the folder of `path` (mode 0600), flushes it to disk,
// renames it over `path` and flushes the folder. Creates missing folders (mode 0700).
Status write_atomically(const std::string& path, const std::string& content);

// Creates `folder` and its missing parents (mode 0700).
Status make_folders(const std::string& folder);

// The JSON value in `path`: none when there is no file. A file that cannot be read or parsed
// (or, with `want_object`, is not an object) is renamed aside to `path` + ".corrupt" (or
// ".corrupt-2", ...), with one line on standard error naming both, and none is answered; when it
// cannot be moved aside the error is answered and the file stays as it is.
Result<std::optional<nlohmann::json>> read_json_or_set_aside(const std::string& path, bool want_object);

}  // namespace shell::files
