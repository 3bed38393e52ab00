#pragma once
// Replacing a file's content so that a crash or a kill at any point leaves either the old or
// the new content: a temporary file in the same folder, flushed to disk, renamed over the old.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// Writes `contents` as the file `name` of the open folder `dir_fd`. `name` is one path
// component; a link standing at that name is replaced, never followed. A file that is replaced
// keeps its permission bits; a new one gets `mode` (less the umask). Errors name the cause.
Status write_file_atomically(int dir_fd, const std::string& name, std::string_view contents, mode_t mode = 0666);

// The same for a path, whose folder is created (with its parents, owner-only) when missing.
Status write_file_atomically(const std::string& path, std::string_view contents, mode_t mode = 0666);

}  // namespace shell
