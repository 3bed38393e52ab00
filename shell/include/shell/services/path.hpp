#pragma once
// The path service ("path"): the folders a page may ask for, and path operations on text.
//
//   resolve_directory {directory, path?}   a base folder (names below), with `path` joined
//   resolve {paths}, join {paths}, normalize {path}, dirname {path}, extname {path},
//   basename {path, ext?}, is_absolute {path}
//       pure operations on POSIX path texts: nothing is looked up on disk (`resolve` starts
//       from the process's working folder when no part is absolute).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

struct AppContext;
struct InstallSettings;

// A base folder by its page name ("download", "appData", ... matched without regard to case):
// from the XDG base and user folders, the application's own under the bundle identifier, the
// program's resource folder. Fails with a text for an unknown name or a folder the system has
// not got (no runtime folder, no resource folder).
Result<std::string> resolve_base_directory(std::string_view name, const AppContext& context,
                                           const InstallSettings* install);

namespace path_text {
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view working_dir);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
}  // namespace path_text

class PathService : public Service {
 public:
  static constexpr std::string_view kName = "path";

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
};

}  // namespace shell
