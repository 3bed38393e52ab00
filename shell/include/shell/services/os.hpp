#pragma once
// The operating-system information service ("os").
//
// Page commands (no arguments), each answering a text:
//   arch           the processor architecture the program was built for ("x86_64", "aarch64", ...)
//   exe_extension  "" (Linux executables have no extension)
//   family         "unix"
//   locale         the user's locale as a BCP 47 tag ("en-US"), from LC_ALL, LC_MESSAGES or
//                  LANG; null when none is set or it is "C"/"POSIX"
//   os_type        "linux"
//   platform       "linux"
//   version        VERSION_ID of os-release (/etc/os-release, else /usr/lib/os-release), else
//                  "unknown"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/service.hpp"

namespace shell {

class OsService : public Service {
 public:
  static constexpr std::string_view kName = "os";

  // `os_release_files`: where to read the system's version, first found wins.
  explicit OsService(std::vector<std::string> os_release_files = {"/etc/os-release", "/usr/lib/os-release"});

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;

 private:
  std::vector<std::string> os_release_files_;
};

namespace os_info {

std::string_view arch();
// The BCP 47 tag of a POSIX locale name ("sr_RS.UTF-8@latin" -> "sr-Latn-RS"); none for "C",
// "POSIX", an empty or malformed name.
std::optional<std::string> bcp47_from_posix(std::string_view posix_locale);
// The locale of the environment (LC_ALL, then LC_MESSAGES, then LANG; the first one set).
std::optional<std::string> environment_locale();
// The value of `key` in an os-release text (quotes and backslash escapes removed).
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

}  // namespace os_info

}  // namespace shell
