#pragma once
// The application context: the read-only record that the shell keeps for the whole run.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/image.hpp"
#include "shell/window_options.hpp"

namespace shell {

class PermissionAuthority;  // shell/acl.hpp

struct WindowConfig {
  bool create = true;
  WindowOptions options;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string frontend_url;  // "https://host/"
  std::string dev_url;
  std::vector<std::string> capabilities;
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
// Semantic-version precedence (build metadata breaks ties last, by text).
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
