#pragma once
// The login-item service ("autostart"): starts the program when the user logs in, through an
// XDG autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop.
//
// Page commands (no arguments):
//   enable      -> null; writes the entry: Exec starts the resolved path of the program's own
//                  executable with the configured arguments (quoted by the desktop-entry
//                  rules for Exec lines)
//   disable     -> null; removes the entry (nothing to remove is no error)
//   is_enabled  -> boolean; whether the entry exists and is not switched off (Hidden=true or
//                  X-GNOME-Autostart-enabled=false)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/service.hpp"

namespace shell {

struct AutostartOptions {
  std::vector<std::string> args;  // after the executable, in this order
  // The entry's name (and file name); by default the product name of the configuration.
  std::optional<std::string> name = std::nullopt;
};

class AutostartService : public Service {
 public:
  static constexpr std::string_view kName = "autostart";

  explicit AutostartService(AutostartOptions options = {});

  std::string_view name() const override { return kName; }
  Status initialize(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, Invoke& call) override;

  // The entry's path, from $XDG_CONFIG_HOME as it is now.
  std::string entry_path() const;

 private:
  AutostartOptions options_;
  std::string name_;
};

namespace autostart {

// One argument of an Exec line: quoted when it holds a reserved character, inner `"`, `` ` ``,
// `$` and `\` escaped, "%" doubled, and the result escaped as a desktop-entry string value.
// None for an argument that cannot stand in an Exec line (a control character).
std::optional<std::string> exec_argument(std::string_view argument);
// The entry's text.
std::optional<std::string> desktop_entry(std::string_view name, std::string_view executable,
                                         const std::vector<std::string>& args);
// Whether an entry's text leaves it switched on.
bool entry_enabled(std::string_view text);

}  // namespace autostart

}  // namespace shell
