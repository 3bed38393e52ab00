// Assembly of the application context from the built-in constants.

#include "brindlewick/config/app_context.hpp"

#include <iostream>

#include "shell/url.hpp"
#include "tables.hpp"

namespace brindlewick::config {
namespace {

using tables::Tables;

// No page is stored in the program: the provider finds nothing.
class EmptyAssets final : public shell::AssetProvider {
 public:
  void setup() override {}
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> iterate() const override { return {}; }
  std::vector<std::string> csp_hashes() const override { return {}; }
};

std::vector<std::string> owned(std::span<const std::string_view> views) {
  return std::vector<std::string>(views.begin(), views.end());
}

std::optional<std::vector<nlohmann::json>> json_list(const Tables& t, uint32_t node) {
  if (node == tables::kNoNode) return std::nullopt;
  const nlohmann::json list = tables::json_value(t, node);
  return std::vector<nlohmann::json>(list.begin(), list.end());
}

shell::PermissionGroup group_of(const Tables& t, const tables::GroupRow& row) {
  return shell::PermissionGroup{std::string(row.identifier), std::string(row.description),
                                owned(tables::strings(t, row.members))};
}

shell::PermissionCatalogue catalogue_of(const Tables& t) {
  shell::PermissionCatalogue catalogue;
  for (const tables::ManifestRow& m : t.manifests) {
    shell::PermissionManifest manifest;
    if (m.has_default_group) manifest.default_group = group_of(t, m.default_group);
    for (const auto& d : t.definitions.subspan(m.definitions.first, m.definitions.count)) {
      shell::PermissionDefinition def;
      def.identifier = std::string(d.identifier);
      def.commands_allow = owned(tables::strings(t, d.commands_allow));
      def.commands_deny = owned(tables::strings(t, d.commands_deny));
      def.scope_allow = json_list(t, d.scope_allow);
      def.scope_deny = json_list(t, d.scope_deny);
      if (d.has_description) def.description = std::string(d.description);
      if (d.has_platforms) def.platforms = owned(tables::strings(t, d.platforms));
      if (d.has_version) def.version = d.version;
      manifest.permissions.emplace_hint(manifest.permissions.end(), def.identifier, std::move(def));
    }
    for (const auto& g : t.groups.subspan(m.groups.first, m.groups.count)) {
      manifest.permission_sets.emplace_hint(manifest.permission_sets.end(), std::string(g.identifier), group_of(t, g));
    }
    if (m.global_scope_schema != tables::kNoNode) {
      manifest.global_scope_schema = tables::json_value(t, m.global_scope_schema);
    }
    catalogue.emplace_hint(catalogue.end(), std::string(m.name), std::move(manifest));
  }
  return catalogue;
}

shell::CommandTable command_table_of(const Tables& t, std::span<const tables::CommandRow> rows) {
  shell::CommandTable table;
  for (const tables::CommandRow& row : rows) {
    std::vector<shell::GrantEntry> entries;
    entries.reserve(row.grants.count);
    for (const auto& g : t.grants.subspan(row.grants.first, row.grants.count)) {
      shell::GrantEntry entry;
      entry.local = g.local;
      entry.remote_url_pattern = std::string(g.remote_url_pattern);
      entry.windows = owned(tables::strings(t, g.windows));
      entry.webviews = owned(tables::strings(t, g.webviews));
      if (g.has_scope_id) entry.scope_id = g.scope_id;
      entries.push_back(std::move(entry));
    }
    table.emplace_hint(table.end(), std::string(row.key), std::move(entries));
  }
  return table;
}

shell::Scope scope_of(const Tables& t, uint32_t allow, uint32_t deny) {
  return shell::Scope{json_list(t, allow).value_or(std::vector<nlohmann::json>{}),
                      json_list(t, deny).value_or(std::vector<nlohmann::json>{})};
}

shell::ResolvedPermissions permissions_of(const Tables& t) {
  shell::ResolvedPermissions resolved;
  resolved.allowed_commands = command_table_of(t, t.allowed_commands);
  resolved.denied_commands = command_table_of(t, t.denied_commands);
  for (const auto& s : t.command_scopes) resolved.command_scopes.emplace(s.id, scope_of(t, s.allow, s.deny));
  for (const auto& s : t.global_scopes) resolved.global_scopes.emplace(std::string(s.service), scope_of(t, s.allow, s.deny));
  resolved.has_app_manifest = t.has_app_manifest;
  return resolved;
}

shell::Error report_failure(std::ostream& report, std::string message) {
  report << "failed to build the application context: " << message << std::endl;
  return shell::make_error(std::move(message));
}

}  // namespace

ContextParts built_in_parts() {
  const Tables& t = tables::generated_tables();
  ContextParts parts;
  parts.config = tables::generated_configuration();
  parts.package_name = std::string(t.package.name);
  parts.version = std::string(t.package.version);
  parts.authors = std::string(t.package.authors);
  parts.description = std::string(t.package.description);
  parts.source_package = std::string(t.package.source_package);
  parts.default_window_icon = shell::ImageView{t.default_window_icon.width, t.default_window_icon.height,
                                               t.default_window_icon.rgba};
  parts.catalogue = catalogue_of(t);
  parts.permissions = permissions_of(t);
  return parts;
}

shell::Result<shell::AppContext> assemble_app_context(ContextParts parts, std::ostream& report) {
  // Both URLs must parse: the frontend URL decides which pages are local.
  for (const auto& [what, text] : {std::pair{"development URL", &parts.config.dev_url},
                                   std::pair{"frontend URL", &parts.config.frontend_url}}) {
    if (auto url = shell::Url::parse(*text); !url) {
      return report_failure(report, std::string("the ") + what + " \"" + *text + "\" does not parse: " + url.error());
    }
  }

  auto version = shell::SemVer::parse(parts.version);
  if (!version) {
    return report_failure(report, "the package version \"" + parts.version +
                                      "\" is not a semantic version: " + version.error());
  }

  auto authority = shell::PermissionAuthority::create(std::move(parts.catalogue), std::move(parts.permissions));
  if (!authority) return report_failure(report, "the permission set does not hold: " + authority.error());

  shell::AppContext context;
  context.config = std::move(parts.config);
  context.package_info = shell::PackageInfo{std::move(parts.package_name), std::move(version).value(),
                                            std::move(parts.authors), std::move(parts.description),
                                            std::move(parts.source_package)};
  context.app_icon = std::nullopt;
  context.default_window_icon = parts.default_window_icon;
  context.tray_icon = std::nullopt;
  context.permissions = std::move(authority).value();
  context.assets = std::make_shared<EmptyAssets>();
  context.global_scripts = {};
  return context;
}

shell::Result<shell::AppContext> build_app_context() { return assemble_app_context(built_in_parts(), std::cerr); }

std::span<const uint8_t> tray_icon_png() { return tables::generated_tables().tray_icon_png; }

}  // namespace brindlewick::config
