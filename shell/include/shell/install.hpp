#pragma once
// Where the program is installed, as the program tells the shell (managed state of type
// `InstallSettings`, handed to the builder with `manage`). Used by the path service (the
// resource folder) and the app service (the package kind).

#include <optional>
#include <string>

namespace shell {

struct InstallSettings {
  // The program's resource folder; none when it cannot be found.
  std::optional<std::string> resource_dir;
  // The Debian package the program is shipped in ("deb" when the executable belongs to it).
  std::string debian_package;
  // The program's folder under <prefix>/share in a relocatable install tree.
  std::string program_folder;
  // The running executable; empty: /proc/self/exe.
  std::string executable;
};

// The package kind the program runs from: "deb" when the executable is one of the files of
// the installed Debian package (listed in <dpkg_info>/<package>.list, the executable's real
// path or the path it was started as), "app" for a relocatable install tree (the executable
// lies in <prefix>/bin and <prefix>/share/<program folder> is a folder), none otherwise, as
// in a build tree (whose executables lie outside any bin/ folder).
std::optional<std::string> bundle_type(const InstallSettings& settings,
                                       const std::string& dpkg_info = "/var/lib/dpkg/info");

// The window shell's own version.
inline constexpr const char* kShellVersion = "0.3.0";

}  // namespace shell
