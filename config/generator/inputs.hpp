#pragma once
// The configuration as the generator reads it from config/: the permission catalogue, the
// capabilities and the application configuration, each checked while it is read.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_input.hpp"
#include "shell/acl.hpp"

namespace config_gen {

// Adds the manifest in `root` to the catalogue (fails on a second manifest of the same name).
void read_manifest(const Node& root, shell::PermissionCatalogue& catalogue);
// Every group of every manifest must stand for definitions that exist.
void check_groups(const shell::PermissionCatalogue& catalogue, const std::map<std::string, std::string>& files);

shell::Capability read_capability(const Node& root);

// One window setting, already in the form of its C++ field.
struct WindowSetting {
  std::string field;  // member of shell::WindowOptions
  nlohmann::json value;
};
struct WindowEntry {
  bool create = true;
  std::vector<WindowSetting> settings;
};

struct AppConfig {
  std::string product_name, version, identifier;
  std::optional<std::string> schema, main_binary_name;
  std::string package_name, source_package, authors, description;
  std::string frontend_url, dev_url;
  bool macos_private_api = false, with_global_script = false, identifier_as_toolkit_id = false;
  std::vector<WindowEntry> windows;
  std::optional<std::string> csp, dev_csp;
  bool freeze_prototype = false, keep_own_csp = false, asset_protocol = false;
  std::vector<std::string> asset_protocol_scope;
  std::vector<std::string> capabilities;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> bundle_icons;
  std::vector<std::pair<std::string, nlohmann::json>> plugins;  // in file order
};

// Reads app.json, putting the build settings in place of "{{name}}" in its texts.
AppConfig read_app_config(const Node& root, const std::map<std::string, std::string>& settings);

// Plain JSON of the runtime's kind (nlohmann::json) from the reader's ordered kind.
nlohmann::json plain(const Json& value);

}  // namespace config_gen
