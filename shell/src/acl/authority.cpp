// The runtime permission authority: the access check over a resolved permission set, and the
// typed scopes that services read for a granted call.

#include <deque>
#include <unordered_map>

#include "acl/glob.hpp"
#include "shell/acl.hpp"

namespace shell {

struct PermissionAuthority::Compiled {
  struct Entry {
    const GrantEntry* entry;
    const GlobPattern* remote = nullptr;
    std::vector<const GlobPattern*> windows;
    std::vector<const GlobPattern*> webviews;
  };
  using Table = std::unordered_map<std::string_view, std::vector<Entry>>;

  std::deque<GlobPattern> patterns;  // stable addresses
  std::unordered_map<std::string, const GlobPattern*> by_text;
  Table allowed;
  Table denied;

  Result<const GlobPattern*> pattern(const std::string& text) {
    if (auto found = by_text.find(text); found != by_text.end()) return found->second;
    auto compiled = GlobPattern::compile(text);
    if (!compiled) return std::move(compiled).take_error();
    patterns.push_back(std::move(compiled).value());
    by_text.emplace(text, &patterns.back());
    return &patterns.back();
  }

  Status compile(const CommandTable& from, Table& to) {
    for (const auto& [key, entries] : from) {
      auto& compiled = to[key];
      for (const GrantEntry& entry : entries) {
        Entry out{&entry, nullptr, {}, {}};
        if (!entry.local) {
          auto remote = pattern(entry.remote_url_pattern);
          if (!remote) return make_error("remote URL pattern of " + key + ": " + remote.error());
          out.remote = *remote;
        }
        for (const auto* list : {&entry.windows, &entry.webviews}) {
          for (const std::string& text : *list) {
            auto glob = pattern(text);
            if (!glob) {
              return make_error(std::string(list == &entry.windows ? "window" : "web-view") + " pattern of " +
                                key + ": " + glob.error());
            }
            (list == &entry.windows ? out.windows : out.webviews).push_back(*glob);
          }
        }
        compiled.push_back(std::move(out));
      }
    }
    return {};
  }

  static bool fits(const Entry& e, std::string_view window, std::string_view webview, const PageOrigin& origin) {
    if (e.entry->local) {
      if (!origin.local) return false;
    } else if (origin.local || !e.remote->matches(origin.url)) {
      return false;
    }
    for (const GlobPattern* p : e.webviews) {
      if (p->matches(webview)) return true;
    }
    for (const GlobPattern* p : e.windows) {
      if (p->matches(window)) return true;
    }
    return false;
  }

  static bool any_fits(const Table& table, std::string_view command, std::string_view window,
                       std::string_view webview, const PageOrigin& origin) {
    const auto found = table.find(command);
    if (found == table.end()) return false;
    for (const Entry& e : found->second) {
      if (fits(e, window, webview, origin)) return true;
    }
    return false;
  }
};

PermissionAuthority::PermissionAuthority(PermissionCatalogue catalogue, ResolvedPermissions resolved)
    : catalogue_(std::move(catalogue)), resolved_(std::move(resolved)), compiled_(std::make_unique<Compiled>()) {}

PermissionAuthority::~PermissionAuthority() = default;

Result<std::shared_ptr<PermissionAuthority>> PermissionAuthority::create(PermissionCatalogue catalogue,
                                                                         ResolvedPermissions resolved) {
  std::shared_ptr<PermissionAuthority> authority(
      new PermissionAuthority(std::move(catalogue), std::move(resolved)));
  Compiled& compiled = *authority->compiled_;
  if (Status s = compiled.compile(authority->resolved_.allowed_commands, compiled.allowed); !s) {
    return std::move(s).take_error();
  }
  if (Status s = compiled.compile(authority->resolved_.denied_commands, compiled.denied); !s) {
    return std::move(s).take_error();
  }
  for (const auto& [key, entries] : authority->resolved_.allowed_commands) {
    for (const GrantEntry& entry : entries) {
      if (entry.scope_id && !authority->resolved_.command_scopes.contains(*entry.scope_id)) {
        return make_error("scope id " + std::to_string(*entry.scope_id) + " of " + key + " has no scope");
      }
    }
  }
  return authority;
}

std::optional<std::vector<GrantEntry>> PermissionAuthority::resolve_access(std::string_view command,
                                                                           std::string_view window_label,
                                                                           std::string_view webview_label,
                                                                           const PageOrigin& origin) const {
  std::lock_guard lock(mutex_);
  if (Compiled::any_fits(compiled_->denied, command, window_label, webview_label, origin)) return std::nullopt;
  const auto found = compiled_->allowed.find(command);
  if (found == compiled_->allowed.end()) return std::nullopt;
  std::vector<GrantEntry> granted;
  granted.reserve(found->second.size());
  for (const Compiled::Entry& e : found->second) {
    if (Compiled::fits(e, window_label, webview_label, origin)) granted.push_back(*e.entry);
  }
  if (granted.empty()) return std::nullopt;
  return granted;
}

bool PermissionAuthority::is_allowed(std::string_view command, std::string_view window_label,
                                     std::string_view webview_label, const PageOrigin& origin) const {
  std::lock_guard lock(mutex_);
  return !Compiled::any_fits(compiled_->denied, command, window_label, webview_label, origin) &&
         Compiled::any_fits(compiled_->allowed, command, window_label, webview_label, origin);
}

Result<PermissionAuthority::Erased> PermissionAuthority::cached_command_scope(uint64_t id, std::type_index kind,
                                                                              const Converter& convert) const {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(id, kind);
  if (auto found = command_cache_.find(key); found != command_cache_.end()) return found->second;
  const auto scope = resolved_.command_scopes.find(id);
  if (scope == resolved_.command_scopes.end()) return make_error("no command scope with id " + std::to_string(id));
  auto converted = convert(scope->second);
  if (converted) command_cache_.emplace(key, *converted);
  return converted;
}

Result<PermissionAuthority::Erased> PermissionAuthority::cached_global_scope(std::string_view service,
                                                                             std::type_index kind,
                                                                             const Converter& convert) const {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(std::string(service), kind);
  if (auto found = global_cache_.find(key); found != global_cache_.end()) return found->second;
  static const Scope kEmpty;
  const auto scope = resolved_.global_scopes.find(service);
  auto converted = convert(scope == resolved_.global_scopes.end() ? kEmpty : scope->second);
  if (converted) global_cache_.emplace(std::move(key), *converted);
  return converted;
}

}  // namespace shell
