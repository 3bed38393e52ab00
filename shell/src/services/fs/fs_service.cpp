#include "shell/services/fs.hpp"

#include "services/event/call_args.hpp"
#include "shell/app.hpp"

namespace shell {

Result<FsScopeEntry> FsScopeEntry::from_scope_entry(const nlohmann::json& entry) {
  if (entry.is_string()) return FsScopeEntry{entry.get<std::string>()};
  if (entry.is_object()) {
    auto path = entry.find("path");
    if (path != entry.end() && path->is_string()) return FsScopeEntry{path->get<std::string>()};
  }
  return make_error("a file-system scope entry is {\"path\": text}");
}

Status FsService::initialize(App& app, const nlohmann::json&) {
  identifier_ = app.context().config.identifier;
  return {};
}

bool FsService::handle(App& app, Invoke& call) {
  if (call.command != "write_text_file") return false;
  event_service::CallArgs args(call);
  auto path = args.required_string("path");
  if (!path) {
    call.resolver.reject(path.error());
    return true;
  }
  auto contents = args.required_string("contents");
  if (!contents) {
    call.resolver.reject(contents.error());
    return true;
  }
  const auto* permissions = app.context().permissions.get();
  if (!permissions) {
    call.resolver.reject("forbidden path: " + *path);
    return true;
  }
  auto scope = permissions->scope_for_call<FsScopeEntry>(kName, call.acl);
  if (!scope) {
    call.resolver.reject(scope.error());
    return true;
  }
  app.runtime().spawn([scope = std::move(scope).value(), path = std::move(path).value(),
                       contents = std::move(contents).value(), identifier = identifier_, resolver = call.resolver] {
    auto written = fs_scope::write_text_file(scope, path, contents, identifier);
    if (written.ok()) {
      resolver.resolve(nullptr);
    } else {
      resolver.reject(written.error());
    }
  });
  return true;
}

}  // namespace shell
