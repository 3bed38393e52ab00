// Resolution of capabilities against the permission catalogue.

#include <algorithm>

#include "shell/acl.hpp"

namespace shell {
namespace {

struct FullIdentifier {
  std::string_view manifest;
  std::string_view identifier;
};

// "core:window:allow-close" -> ("core:window", "allow-close"); identifiers hold no ":".
std::optional<FullIdentifier> split_full_identifier(std::string_view full) {
  const size_t colon = full.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == full.size()) return std::nullopt;
  return FullIdentifier{full.substr(0, colon), full.substr(colon + 1)};
}

class Expander {
 public:
  explicit Expander(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  Status expand(std::string_view full, std::vector<ReachedPermission>& out) {
    const auto id = split_full_identifier(full);
    if (!id) return make_error("permission identifier \"" + std::string(full) + "\" has no manifest name");
    const auto manifest = catalogue_.find(id->manifest);
    if (manifest == catalogue_.end()) {
      return make_error("permission \"" + std::string(full) + "\": no manifest named \"" +
                        std::string(id->manifest) + "\"");
    }
    return expand_in(manifest->first, manifest->second, id->identifier, out);
  }

 private:
  Status expand_in(const std::string& manifest_name, const PermissionManifest& manifest,
                   std::string_view identifier, std::vector<ReachedPermission>& out) {
    const std::string full = manifest_name + ":" + std::string(identifier);
    const PermissionGroup* group = nullptr;
    if (const auto def = manifest.permissions.find(identifier); def != manifest.permissions.end()) {
      out.push_back({manifest_name, &def->second});
      return {};
    }
    if (identifier == "default" && manifest.default_group) {
      group = &*manifest.default_group;
    } else if (const auto set = manifest.permission_sets.find(identifier); set != manifest.permission_sets.end()) {
      group = &set->second;
    }
    if (!group) return make_error("unknown permission \"" + full + "\"");
    if (std::find(stack_.begin(), stack_.end(), full) != stack_.end()) {
      return make_error("permission group \"" + full + "\" contains itself");
    }
    stack_.push_back(full);
    for (const std::string& member : group->permissions) {
      Status status = member.find(':') == std::string::npos ? expand_in(manifest_name, manifest, member, out)
                                                            : expand(member, out);
      if (!status) {
        stack_.pop_back();
        return status;
      }
    }
    stack_.pop_back();
    return {};
  }

  const PermissionCatalogue& catalogue_;
  std::vector<std::string> stack_;
};

std::string command_key(std::string_view service, std::string_view command) {
  std::string key = "plugin:";
  key += service;
  key += '|';
  key += command;
  return key;
}

void append(std::vector<nlohmann::json>& to, const std::vector<nlohmann::json>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Result<std::vector<ReachedPermission>> expand_permission(const PermissionCatalogue& catalogue,
                                                         std::string_view full_identifier) {
  std::vector<ReachedPermission> reached;
  Expander expander(catalogue);
  if (Status status = expander.expand(full_identifier, reached); !status) return std::move(status).take_error();
  return reached;
}

Result<ResolvedPermissions> resolve_capabilities(const PermissionCatalogue& catalogue,
                                                 std::span<const Capability> capabilities) {
  ResolvedPermissions resolved;
  uint64_t next_scope_id = 1;
  for (const Capability& capability : capabilities) {
    if (!capability.local && capability.remote_urls.empty()) {
      return make_error("capability \"" + capability.identifier + "\" is remote but names no URL");
    }
    for (const PermissionGrant& grant : capability.permissions) {
      auto reached = expand_permission(catalogue, grant.identifier);
      if (!reached) {
        return make_error("capability \"" + capability.identifier + "\": " + reached.error());
      }
      for (const ReachedPermission& permission : *reached) {
        const PermissionDefinition& def = *permission.definition;
        const std::string_view service = manifest_service(permission.manifest);
        Scope scope;
        if (def.scope_allow) append(scope.allow, *def.scope_allow);
        if (def.scope_deny) append(scope.deny, *def.scope_deny);
        append(scope.allow, grant.scope.allow);
        append(scope.deny, grant.scope.deny);

        if (def.commands_allow.empty() && def.commands_deny.empty()) {
          if (!scope.empty()) {
            Scope& global = resolved.global_scopes[std::string(service)];
            append(global.allow, scope.allow);
            append(global.deny, scope.deny);
          }
          continue;
        }

        std::optional<uint64_t> scope_id;
        if (!scope.empty()) {
          scope_id = next_scope_id++;
          resolved.command_scopes.emplace(*scope_id, std::move(scope));
        }
        auto add = [&](CommandTable& table, const std::string& command) {
          auto& entries = table[command_key(service, command)];
          GrantEntry entry{capability.local, {}, capability.windows, capability.webviews, scope_id};
          if (capability.local) {
            entries.push_back(std::move(entry));
          } else {
            for (const std::string& url : capability.remote_urls) {
              entry.remote_url_pattern = url;
              entries.push_back(entry);
            }
          }
        };
        for (const std::string& command : def.commands_allow) add(resolved.allowed_commands, command);
        for (const std::string& command : def.commands_deny) add(resolved.denied_commands, command);
      }
    }
  }
  return resolved;
}

}  // namespace shell
