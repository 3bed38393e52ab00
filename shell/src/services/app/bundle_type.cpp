#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/install.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

bool listed_in(const fs::path& list, const std::vector<std::string>& paths) {
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    for (const auto& p : paths) {
      if (line == p) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> bundle_type(const InstallSettings& settings, const std::string& dpkg_info) {
  std::error_code error;
  const fs::path started = settings.executable.empty() ? fs::path("/proc/self/exe") : fs::path(settings.executable);
  const fs::path real = fs::canonical(started, error);
  if (error) return std::nullopt;
  if (!settings.debian_package.empty()) {
    // dpkg lists the paths it unpacked; /usr/bin may be reached through the /bin link too.
    std::vector<std::string> paths{real.string()};
    if (!settings.executable.empty()) paths.push_back(fs::absolute(started, error).lexically_normal().string());
    if (listed_in(fs::path(dpkg_info) / (settings.debian_package + ".list"), paths) ||
        listed_in(fs::path(dpkg_info) / (settings.debian_package + ":amd64.list"), paths)) {
      return "deb";
    }
  }
  // The build tree has the same share folder beside its executables, which lie outside bin/.
  if (!settings.program_folder.empty() && real.parent_path().filename() == "bin" &&
      fs::is_directory(real.parent_path() / ".." / "share" / settings.program_folder, error)) {
    return "app";
  }
  return std::nullopt;
}

}  // namespace shell
