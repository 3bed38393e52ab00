#pragma once
// The per-user folders of the XDG Base Directory and user-dirs conventions, read from the
// environment each time (so tests can point them elsewhere). Relative values in the
// environment are ignored, as the conventions say.

#include <optional>
#include <string>
#include <string_view>

namespace shell::xdg {

// $HOME, else the home folder of the user's password entry, else "/".
std::string home();

std::string data_home();    // $XDG_DATA_HOME, else ~/.local/share
std::string config_home();  // $XDG_CONFIG_HOME, else ~/.config
std::string cache_home();   // $XDG_CACHE_HOME, else ~/.cache
std::string state_home();   // $XDG_STATE_HOME, else ~/.local/state
// $XDG_RUNTIME_DIR; none when unset or relative.
std::optional<std::string> runtime_dir();

// A user folder by its user-dirs name ("DESKTOP", "DOWNLOAD", "TEMPLATES", "PUBLICSHARE",
// "DOCUMENTS", "MUSIC", "PICTURES", "VIDEOS"): the XDG_<NAME>_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs, else the usual English folder under the home folder
// (~/Desktop, ~/Downloads, ...). None for an unknown name.
std::optional<std::string> user_dir(std::string_view name);

}  // namespace shell::xdg
