#include "sound/resource_dir.hpp"

#include <system_error>

namespace brindlewick::sound {

namespace {
constexpr const char* kUnknownPath = "unknown path";
}

shell::Result<std::filesystem::path> resource_dir_for_executable(const std::filesystem::path& executable) {
  std::error_code error;
  std::filesystem::path real_executable = std::filesystem::weakly_canonical(executable, error);
  if (error) return shell::make_error(kUnknownPath);
  std::filesystem::path dir = std::filesystem::canonical(real_executable.parent_path() / ".." / "share" / "brindlewick", error);
  if (error) return shell::make_error(kUnknownPath);
  return dir;
}

shell::Result<std::filesystem::path> resource_dir_of_this_program() {
  return resource_dir_for_executable("/proc/self/exe");
}

}  // namespace brindlewick::sound
