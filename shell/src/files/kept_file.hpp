#pragma once
// Files that services keep for the user (stores, window state) are read so that a damaged file
// is kept aside instead of being replaced by empty data; they are written with
// shell::write_file_atomically.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell::files {

// The JSON value in `path`: none when there is no file. A file that cannot be read or parsed
// (or, with `want_object`, is not an object) is renamed aside to `path` + ".corrupt" (or
// ".corrupt-2", ...), with one line on standard error naming both, and none is answered; when it
// cannot be moved aside the error is answered and the file stays as it is.
Result<std::optional<nlohmann::json>> read_json_or_set_aside(const std::string& path, bool want_object);

}  // namespace shell::files
