#pragma once
// The application context: the read-only record that the shell keeps for the whole run.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/image.hpp"
#include "shell/result.hpp"
#include "shell/window_options.hpp"

namespace shell {

class PermissionAuthority;  // shell/acl.hpp

struct WindowConfig {
  bool create = true;
  WindowOptions options;
};

// Switches of the application as a whole.
struct AppFlags {
  bool macos_private_api = false;        // the shell may use non-public platform interfaces
  bool with_global_script = false;       // inject the shell's global script object into pages
  bool identifier_as_toolkit_id = false; // use the identifier as the Linux toolkit's application id
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool keep_own_csp = false;  // true: the shell leaves the CSP of its own pages unchanged
  bool asset_protocol = false;
  std::vector<std::string> asset_protocol_scope;
  std::map<std::string, std::string> headers;  // extra response headers
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> schema;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  AppFlags app;
  SecurityConfig security;
  std::string frontend_url;  // "https://host/"
  std::string dev_url;
  std::vector<std::string> capabilities;  // identifiers of the capabilities in effect
  std::vector<std::string> bundle_icons;
  std::map<std::string, nlohmann::json> plugins;  // service settings by service name
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  static Result<SemVer> parse(std::string_view text);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
// Semantic-version precedence: <0, 0 or >0. Major, minor, patch, then the pre-release (which
// ranks below its release), then build metadata (none below some), identifier by identifier.
int compare(const SemVer& a, const SemVer& b);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() {}
  virtual std::optional<std::string> get(std::string_view path) const = 0;
  virtual std::vector<std::string> iterate() const = 0;
  virtual std::vector<std::string> csp_hashes() const = 0;
};

struct AppContext {
  Config config;
  PackageInfo package_info;
  std::optional<Image> app_icon;
  std::optional<ImageView> default_window_icon;
  std::optional<Image> tray_icon;
  std::shared_ptr<PermissionAuthority> permissions;
  std::shared_ptr<AssetProvider> assets;
  std::vector<std::string> global_scripts;
};

}  // namespace shell
