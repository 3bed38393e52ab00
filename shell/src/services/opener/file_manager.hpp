#pragma once
// Showing a file in the desktop's file manager.

#include <string>

#include "shell/result.hpp"

namespace shell {

// Asks the file manager on the session bus (org.freedesktop.FileManager1.ShowItems) to show
// `path` selected; when no file manager answers there, opens the folder that holds `path`
// with `opener`. Blocks until the file manager or the opener has answered.
Status reveal_in_file_manager(const std::string& path, const std::string& opener);

}  // namespace shell
