/*
 * Implements the opener commands: open_url checks a URL against the call's permission scope and
 * then runs a program on it, and reveal_item_in_dir shows an absolute path in the file manager.
 * from_scope_entry parses scope entries from JSON, and opener_allows checks them, where a matching
 * deny entry wins over all allow entries. Both commands validate on the calling thread and reject
 * bad input at once. They then hand the blocking work to a runtime task that settles the call's
 * resolver. handle returns false for any other command, leaving the call unanswered.
 */
#include <fnmatch.h>

#include "services/event/call_args.hpp"
#include "services/opener/file_manager.hpp"
#include "shell/app.hpp"
#include "shell/services/opener.hpp"
#include "shell/spawn.hpp"

namespace shell {
namespace {

bool url_matches(const OpenerScopeEntry& entry, std::string_view url) {
  if (!entry.url) return false;
  // No flags: "*" matches "/" and a leading ".", and the whole text must match.
  return ::fnmatch(entry.url->c_str(), std::string(url).c_str(), 0) == 0;
}

// With no `with` program, only entries that name no app and lack a true `app` fit. With a program,
// an entry fits if `app` was true or its text equals the program exactly.
bool app_fits(const OpenerScopeEntry& entry, const std::optional<std::string>& app) {
  if (!app) return !entry.app && !entry.any_app;
  return entry.any_app || (entry.app && *entry.app == *app);
}

// The same text is used for a missing permission store, a scope refusal and a leading dash, so the
// page cannot tell these cases apart.
std::string refusal(std::string_view url, const std::optional<std::string>& app) {
  std::string text = "Not allowed to open url " + std::string(url);
  if (app) text += " with " + *app;
  return text;
}

// An absent key and JSON null both yield an empty optional; any other non-string is an error
// naming the key and the command.
Result<std::optional<std::string>> optional_text(const event_service::CallArgs& args, const Invoke& call,
                                                 std::string_view key) {
  const nlohmann::json* value = args.member(key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return make_error("invalid args `" + std::string(key) + "` for command `" + call.command +
                      "`: invalid type, expected a string");
  }
  return std::optional<std::string>(value->get<std::string>());
}

}  // namespace

Result<OpenerScopeEntry> OpenerScopeEntry::from_scope_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return make_error("an opener scope entry is a map");
  OpenerScopeEntry out;
  if (auto url = entry.find("url"); url != entry.end()) {
    if (!url->is_string()) return make_error("`url` of an opener scope entry is a text");
    out.url = url->get<std::string>();
  }
  // A null `app` counts as absent. `app: false` leaves any_app false, which acts the same as
  // omitting it.
  if (auto app = entry.find("app"); app != entry.end() && !app->is_null()) {
    if (app->is_boolean()) {
      out.any_app = app->get<bool>();
    } else if (app->is_string()) {
      out.app = app->get<std::string>();
    } else {
      return make_error("`app` of an opener scope entry is a text or a boolean");
    }
  }
  return out;
}

bool opener_allows(const TypedScope<OpenerScopeEntry>& scope, std::string_view url,
                   const std::optional<std::string>& app) {
  // Deny entries are checked on the URL alone, whatever program is requested.
  for (const auto& entry : scope.deny) {
    if (url_matches(entry, url)) return false;
  }
  for (const auto& entry : scope.allow) {
    if (url_matches(entry, url) && app_fits(entry, app)) return true;
  }
  return false;
}

OpenerService::OpenerService(OpenerOptions options) : options_(std::move(options)) {}

std::string OpenerService::page_script() const {
  return options_.open_links_in_default_handler ? std::string(opener_link_script()) : std::string();
}

bool OpenerService::handle(App& app, Invoke& call) {
  event_service::CallArgs args(call);
  if (call.command == "open_url") {
    auto url = args.required_string("url");
    if (!url) {
      call.resolver.reject(url.error());
      return true;
    }
    auto with = optional_text(args, call, "with");
    if (!with) {
      call.resolver.reject(with.error());
      return true;
    }
    // Without a permission store, every URL is refused.
    const auto* permissions = app.context().permissions.get();
    if (!permissions) {
      call.resolver.reject(refusal(*url, *with));
      return true;
    }
    auto scope = permissions->scope_for_call<OpenerScopeEntry>(kName, call.acl);
    if (!scope) {
      call.resolver.reject(scope.error());
      return true;
    }
    if (!opener_allows(*scope, *url, *with)) {
      call.resolver.reject(refusal(*url, *with));
      return true;
    }
    // A URL is never an option of the program that opens it.
    if (url->starts_with("-")) {
      call.resolver.reject(refusal(*url, *with));
      return true;
    }
    // Without `with`, the configured default opener runs.
    std::string program = with->value_or(options_.default_opener);
    // The task holds its own copies of app, program and resolver and takes the URL by move, so
    // nothing refers to `call` after handle returns true.
    app.runtime().spawn([app, program, url = std::move(url).value(), resolver = call.resolver] {
      auto opened = app.runtime().block_in_place([&] { return spawn_program(program, {url}, SpawnOptions{}); });
      if (opened.ok()) {
        resolver.resolve(nullptr);
      } else {
        resolver.reject("Failed to open url: " + opened.error());
      }
    });
    return true;
  }
  if (call.command == "reveal_item_in_dir") {
    auto path = args.required_string("path");
    if (!path) {
      call.resolver.reject(path.error());
      return true;
    }
    // A relative path is refused before any work, which also guarantees that the folder fallback
    // finds a slash.
    if (!path->starts_with("/")) {
      call.resolver.reject("Failed to reveal " + *path + ": the path is not absolute");
      return true;
    }
    // Reveal always uses the default opener for its folder fallback; it takes no `with` argument.
    app.runtime().spawn([app, opener = options_.default_opener, path = std::move(path).value(),
                         resolver = call.resolver] {
      auto shown = app.runtime().block_in_place([&] { return reveal_in_file_manager(path, opener); });
      if (shown.ok()) {
        resolver.resolve(nullptr);
      } else {
        resolver.reject("Failed to reveal " + path + ": " + shown.error());
      }
    });
    return true;
  }
  return false;
}

}  // namespace shell
