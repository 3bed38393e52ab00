// Permission manifests and capabilities as written in config/permissions and config/capabilities.
//
// A manifest lists its commands; each command c gets the pair "allow-c" (allowing c, or the
// commands given with it) and "deny-c" (denying c), with "_" written "-" in the identifiers.
// Further definitions, groups, generated per-directory scopes and the default group follow.

#include <algorithm>
#include <set>

#include "inputs.hpp"

namespace config_gen {
namespace {

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

bool is_command_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

bool is_manifest_name(std::string_view s) {
  if (s.starts_with("core:")) s.remove_prefix(5);
  return is_identifier(s);
}

std::string identifier_of(const Node& node) {
  const std::string id = node.string();
  if (!is_identifier(id)) node.fail("\"" + id + "\" is not an identifier (lower-case letters, digits and \"-\")");
  return id;
}

std::vector<std::string> command_names(const Node& node) {
  std::vector<std::string> names;
  for (const Node& n : node.array()) {
    std::string name = n.string();
    if (!is_command_name(name)) n.fail("\"" + name + "\" is not a command name");
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<nlohmann::json> scope_entries(const Node& node) {
  std::vector<nlohmann::json> entries;
  for (const Node& n : node.array()) entries.push_back(plain(n.json()));
  return entries;
}

std::string dashed(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

class ManifestBuilder {
 public:
  explicit ManifestBuilder(shell::PermissionManifest& manifest) : manifest_(manifest) {}

  void add(const Node& at, shell::PermissionDefinition def) {
    const std::string id = def.identifier;
    if (!manifest_.permissions.emplace(id, std::move(def)).second) {
      at.fail("permission \"" + id + "\" is defined twice");
    }
  }

  void add_group(const Node& at, shell::PermissionGroup group) {
    const std::string id = group.identifier;
    if (manifest_.permissions.contains(id)) at.fail("group \"" + id + "\" has the identifier of a permission");
    if (!manifest_.permission_sets.emplace(id, std::move(group)).second) {
      at.fail("group \"" + id + "\" is defined twice");
    }
  }

  void read_commands(const Node& list) {
    for (const Node& item : list.array()) {
      std::string command;
      std::vector<std::string> allowed;
      if (item.json().is_string()) {
        command = item.string();
        allowed = {command};
      } else {
        item.only_keys({"command", "allow"});
        command = item.at("command").string();
        allowed = command_names(item.at("allow"));
        if (std::find(allowed.begin(), allowed.end(), command) == allowed.end()) {
          item.fail("the allow definition of \"" + command + "\" must allow the command itself");
        }
      }
      if (!is_command_name(command) || command.find('-') != std::string::npos) {
        item.fail("\"" + command + "\" is not a command name (lower-case letters, digits and \"_\")");
      }
      shell::PermissionDefinition allow;
      allow.identifier = "allow-" + dashed(command);
      allow.commands_allow = std::move(allowed);
      add(item, std::move(allow));
      shell::PermissionDefinition deny;
      deny.identifier = "deny-" + dashed(command);
      deny.commands_deny = {command};
      add(item, std::move(deny));
    }
  }

  void read_permissions(const Node& list) {
    for (const Node& item : list.array()) {
      item.only_keys({"identifier", "description", "allow", "deny", "scope", "platforms", "version"});
      shell::PermissionDefinition def;
      def.identifier = identifier_of(item.at("identifier"));
      if (auto n = item.find("allow")) def.commands_allow = command_names(*n);
      if (auto n = item.find("deny")) def.commands_deny = command_names(*n);
      if (auto scope = item.find("scope")) {
        scope->only_keys({"allow", "deny"});
        if (auto n = scope->find("allow")) def.scope_allow = scope_entries(*n);
        if (auto n = scope->find("deny")) def.scope_deny = scope_entries(*n);
      }
      if (auto n = item.find("description")) def.description = n->string();
      if (auto n = item.find("platforms")) def.platforms = n->strings();
      if (auto n = item.find("version")) {
        def.version = n->unsigned_number();
        if (*def.version == 0) n->fail("a version is a positive number");
      }
      add(item, std::move(def));
    }
  }

  // Three scope definitions per base directory (the directory, its entries, everything below
  // it) and one group per template, each pairing a permission with one of those scopes.
  void read_directory_scopes(const Node& node) {
    node.only_keys({"directories", "groups"});
    struct Template {
      std::string suffix, permission, scope;
    };
    std::vector<Template> templates;
    if (auto groups = node.find("groups")) {
      for (const Node& g : groups->array()) {
        g.only_keys({"suffix", "permission", "scope"});
        Template t{identifier_of(g.at("suffix")), identifier_of(g.at("permission")), g.at("scope").string()};
        if (t.scope != "plain" && t.scope != "index" && t.scope != "recursive") {
          g.at("scope").fail("expected \"plain\", \"index\" or \"recursive\"");
        }
        templates.push_back(std::move(t));
      }
    }
    for (const Node& dir : node.at("directories").array()) {
      dir.only_keys({"name", "variables"});
      const std::string name = identifier_of(dir.at("name"));
      const std::vector<std::string> variables = dir.at("variables").strings();
      if (variables.empty()) dir.at("variables").fail("a directory needs at least one path variable");
      auto scope_def = [&](const std::string& id, bool with_variable, const char* below) {
        shell::PermissionDefinition def;
        def.identifier = id;
        def.scope_allow.emplace();
        for (const std::string& v : variables) {
          if (with_variable) def.scope_allow->push_back({{"path", v}});
          if (below) def.scope_allow->push_back({{"path", v + below}});
        }
        add(dir, std::move(def));
      };
      scope_def("scope-" + name, true, "/*");
      scope_def("scope-" + name + "-index", true, nullptr);
      scope_def("scope-" + name + "-recursive", true, "/**");
      for (const Template& t : templates) {
        const std::string scope = "scope-" + name + (t.scope == "plain" ? "" : "-" + t.scope);
        add_group(dir, shell::PermissionGroup{"allow-" + name + "-" + t.suffix, "", {t.permission, scope}});
      }
    }
  }

  void read_groups(const Node& list) {
    for (const Node& item : list.array()) {
      item.only_keys({"identifier", "description", "permissions"});
      shell::PermissionGroup group;
      group.identifier = identifier_of(item.at("identifier"));
      if (auto n = item.find("description")) group.description = n->string();
      group.permissions = item.at("permissions").strings();
      add_group(item, std::move(group));
    }
  }

 private:
  shell::PermissionManifest& manifest_;
};

}  // namespace

nlohmann::json plain(const Json& value) { return nlohmann::json::parse(value.dump()); }

void read_manifest(const Node& root, shell::PermissionCatalogue& catalogue) {
  root.only_keys({"name", "commands", "permissions", "directory_scopes", "groups", "default",
                  "global_scope_schema"});
  const Node name_node = root.at("name");
  const std::string name = name_node.string();
  if (!is_manifest_name(name)) name_node.fail("\"" + name + "\" is not a manifest name");
  if (catalogue.contains(name)) name_node.fail("a second manifest named \"" + name + "\"");

  shell::PermissionManifest manifest;
  ManifestBuilder builder(manifest);
  if (auto n = root.find("commands")) builder.read_commands(*n);
  if (auto n = root.find("permissions")) builder.read_permissions(*n);
  if (auto n = root.find("directory_scopes")) builder.read_directory_scopes(*n);
  if (auto n = root.find("groups")) builder.read_groups(*n);
  if (auto n = root.find("default")) manifest.default_group = shell::PermissionGroup{"default", "", n->strings()};
  if (auto n = root.find("global_scope_schema")) manifest.global_scope_schema = plain(n->json());
  catalogue.emplace(name, std::move(manifest));
}

void check_groups(const shell::PermissionCatalogue& catalogue, const std::map<std::string, std::string>& files) {
  for (const auto& [name, manifest] : catalogue) {
    std::vector<std::string> groups;
    if (manifest.default_group) groups.push_back("default");
    for (const auto& [id, _] : manifest.permission_sets) groups.push_back(id);
    for (const std::string& id : groups) {
      auto expanded = shell::expand_permission(catalogue, name + ":" + id);
      if (!expanded) throw InputError(files.at(name), "group \"" + id + "\": " + expanded.error());
    }
  }
}

shell::Capability read_capability(const Node& root) {
  root.only_keys({"identifier", "description", "local", "remote", "windows", "webviews", "permissions"});
  shell::Capability capability;
  capability.identifier = identifier_of(root.at("identifier"));
  if (auto n = root.find("local")) capability.local = n->boolean();
  if (auto n = root.find("remote")) {
    n->only_keys({"urls"});
    capability.remote_urls = n->at("urls").strings();
  }
  if (capability.local != capability.remote_urls.empty()) {
    root.fail("a capability is either local or remote with a list of URL patterns");
  }
  if (auto n = root.find("windows")) capability.windows = n->strings();
  if (auto n = root.find("webviews")) capability.webviews = n->strings();
  if (capability.windows.empty() && capability.webviews.empty()) root.fail("a capability names no window and no web view");
  for (const Node& item : root.at("permissions").array()) {
    shell::PermissionGrant grant;
    if (item.json().is_string()) {
      grant.identifier = item.string();
    } else {
      item.only_keys({"identifier", "allow", "deny"});
      grant.identifier = item.at("identifier").string();
      if (auto n = item.find("allow")) grant.scope.allow = scope_entries(*n);
      if (auto n = item.find("deny")) grant.scope.deny = scope_entries(*n);
    }
    capability.permissions.push_back(std::move(grant));
  }
  return capability;
}

}  // namespace config_gen
