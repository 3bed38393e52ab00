#pragma once
// Permissions of the pages: the catalogue of permission definitions of the services, the
// capabilities that grant them, the resolved permission set, the runtime permission authority
// that checks every service command a page sends, and the local-page rule.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

// The address under which the shell serves pages of its own: pages there are local.
inline constexpr std::string_view kInternalScheme = "shell";
inline constexpr std::string_view kInternalHost = "localhost";

// ---------------------------------------------------------------------------------------------
// Catalogue: what each permission identifier stands for.

struct PermissionDefinition {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
};

// Members are identifiers of the same manifest, or full identifiers ("manifest:identifier").
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionDefinition, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Manifest name ("core:window", "fs", ...) to manifest, in ascending byte order of the names.
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

// The service whose commands a manifest defines: the manifest name without "core:".
std::string_view manifest_service(std::string_view manifest_name);

// ---------------------------------------------------------------------------------------------
// Capabilities: which windows and pages get which permissions.

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  bool empty() const { return allow.empty() && deny.empty(); }
  friend bool operator==(const Scope&, const Scope&) = default;
};

struct PermissionGrant {
  std::string identifier;  // full identifier: "core:window:allow-close", "fs:default"
  Scope scope;             // the grant's own scope entries, added to those of the permission
};

struct Capability {
  std::string identifier;
  bool local = true;                     // local pages; otherwise remote pages whose URL matches
  std::vector<std::string> remote_urls;  // glob patterns over the page URL
  std::vector<std::string> windows;      // glob patterns over window labels
  std::vector<std::string> webviews;     // glob patterns over web-view labels
  std::vector<PermissionGrant> permissions;
};

// ---------------------------------------------------------------------------------------------
// The resolved permission set: what the access check reads.

struct GrantEntry {
  bool local = true;
  std::string remote_url_pattern;  // used when !local
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<uint64_t> scope_id;
  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

using CommandTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct ResolvedPermissions {
  CommandTable allowed_commands;  // "plugin:svc|cmd" to its grant entries, in grant order
  CommandTable denied_commands;
  std::map<uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // by service name
  bool has_app_manifest = false;  // whether the program declares permissions of its own commands
};

// The definitions that a full identifier stands for, groups expanded in member order.
struct ReachedPermission {
  std::string manifest;
  const PermissionDefinition* definition = nullptr;
};
Result<std::vector<ReachedPermission>> expand_permission(const PermissionCatalogue& catalogue,
                                                         std::string_view full_identifier);

// Resolves capabilities against the catalogue: every command that a reached definition allows
// (denies) gets one allowed (denied) entry per grant; a definition without commands adds its
// scope to its service's global scope; a definition with commands and a scope gets a command
// scope id (numbered from 1 in the order reached).
Result<ResolvedPermissions> resolve_capabilities(const PermissionCatalogue& catalogue,
                                                 std::span<const Capability> capabilities);

// ---------------------------------------------------------------------------------------------
// The access check.

struct PageOrigin {
  bool local;
  std::string url;  // the page's full URL (matched by remote entries)
};

// "plugin:" + service + "|" + command; command is empty without "|" and stops at a further "|".
struct ServiceCommand {
  std::string_view service;
  std::string_view command;
};
std::optional<ServiceCommand> parse_service_command(std::string_view full_command);

// The text with which a refused command is rejected.
std::string acl_refusal(std::string_view full_command);

// A page is local when it has the same scheme, host and port as the frontend URL (any path),
// the shell's internal scheme and host, or a scheme served by a registered protocol handler.
bool is_local_page(const Url& page, const Url& frontend, std::span<const std::string> protocol_schemes);

// A service's reading of scope entries of its own kind T:
//   static shell::Result<T> T::from_scope_entry(const nlohmann::json& entry);
template <class T>
struct TypedScope {
  std::vector<T> allow;
  std::vector<T> deny;
};

class PermissionAuthority {
 public:
  // Compiles every window, web-view and remote-URL pattern; fails on one that does not compile.
  static Result<std::shared_ptr<PermissionAuthority>> create(PermissionCatalogue catalogue,
                                                             ResolvedPermissions resolved);
  ~PermissionAuthority();
  PermissionAuthority(const PermissionAuthority&) = delete;
  PermissionAuthority& operator=(const PermissionAuthority&) = delete;

  // Entries that grant `command` ("plugin:svc|cmd") to this window, web view and page, in table
  // order, or nullopt. A command with a denied entry that fits the caller is refused whatever the
  // allowed table says.
  std::optional<std::vector<GrantEntry>> resolve_access(std::string_view command, std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const PageOrigin& origin) const;
  // The same decision without copying the entries.
  bool is_allowed(std::string_view command, std::string_view window_label, std::string_view webview_label,
                  const PageOrigin& origin) const;

  // The scope of a granted call for the service's entry kind T: the command scopes named by the
  // entries (in entry order), joined with the service's global scope. Fails with
  // "error deserializing scope: ..." when an entry is not of kind T. Converted scopes are cached
  // for the run, per scope id and per kind for command scopes, per service and kind for global ones.
  template <class T>
  Result<TypedScope<T>> scope_for_call(std::string_view service, std::span<const GrantEntry> entries) const;
  template <class T>
  Result<TypedScope<T>> command_scope(std::span<const GrantEntry> entries) const;
  template <class T>
  Result<TypedScope<T>> global_scope(std::string_view service) const;

  const PermissionCatalogue& catalogue() const noexcept { return catalogue_; }
  const ResolvedPermissions& resolved() const noexcept { return resolved_; }

 private:
  struct Compiled;
  using Erased = std::shared_ptr<const void>;
  using Converter = std::function<Result<Erased>(const Scope&)>;

  PermissionAuthority(PermissionCatalogue catalogue, ResolvedPermissions resolved);
  Result<Erased> cached_command_scope(uint64_t id, std::type_index kind, const Converter& convert) const;
  Result<Erased> cached_global_scope(std::string_view service, std::type_index kind,
                                     const Converter& convert) const;
  template <class T>
  static Converter converter_for();

  PermissionCatalogue catalogue_;
  ResolvedPermissions resolved_;
  std::unique_ptr<Compiled> compiled_;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<uint64_t, std::type_index>, Erased> command_cache_;
  mutable std::map<std::pair<std::string, std::type_index>, Erased> global_cache_;
};

template <class T>
PermissionAuthority::Converter PermissionAuthority::converter_for() {
  return [](const Scope& scope) -> Result<Erased> {
    auto typed = std::make_shared<TypedScope<T>>();
    for (const auto* list : {&scope.allow, &scope.deny}) {
      auto& out = list == &scope.allow ? typed->allow : typed->deny;
      for (const auto& entry : *list) {
        Result<T> value = T::from_scope_entry(entry);
        if (!value) return make_error("error deserializing scope: " + value.error());
        out.push_back(std::move(value).value());
      }
    }
    return Erased(std::move(typed));
  };
}

template <class T>
Result<TypedScope<T>> PermissionAuthority::command_scope(std::span<const GrantEntry> entries) const {
  TypedScope<T> joined;
  const Converter convert = converter_for<T>();
  for (const auto& entry : entries) {
    if (!entry.scope_id) continue;
    auto part = cached_command_scope(*entry.scope_id, typeid(T), convert);
    if (!part) return std::move(part).take_error();
    const auto& typed = *static_cast<const TypedScope<T>*>(part->get());
    joined.allow.insert(joined.allow.end(), typed.allow.begin(), typed.allow.end());
    joined.deny.insert(joined.deny.end(), typed.deny.begin(), typed.deny.end());
  }
  return joined;
}

template <class T>
Result<TypedScope<T>> PermissionAuthority::global_scope(std::string_view service) const {
  auto part = cached_global_scope(service, typeid(T), converter_for<T>());
  if (!part) return std::move(part).take_error();
  return *static_cast<const TypedScope<T>*>(part->get());
}

template <class T>
Result<TypedScope<T>> PermissionAuthority::scope_for_call(std::string_view service,
                                                          std::span<const GrantEntry> entries) const {
  auto joined = command_scope<T>(entries);
  if (!joined) return joined;
  auto global = global_scope<T>(service);
  if (!global) return std::move(global).take_error();
  joined->allow.insert(joined->allow.end(), global->allow.begin(), global->allow.end());
  joined->deny.insert(joined->deny.end(), global->deny.begin(), global->deny.end());
  return joined;
}

}  // namespace shell
