#include <limits>
#include <vector>

#include "core/app_core.hpp"
#include "shell/app.hpp"
#include "shell/resources.hpp"

namespace shell {

ResourceId ResourceTable::add_erased(std::string_view webview, std::shared_ptr<void> object, std::type_index type,
                                     std::string_view kind) {
  std::lock_guard lock(mutex_);
  // Ids are never reused within a run, so a stale id cannot reach a newer object.
  const ResourceId id = ++last_;
  entries_.emplace(id, Entry{std::string(webview), std::move(object), type, std::string(kind)});
  return id;
}

Result<std::shared_ptr<void>> ResourceTable::get_erased(std::string_view webview, ResourceId id,
                                                        std::type_index type, std::string_view kind) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.webview != webview) {
    return make_error("resource id " + std::to_string(id) + " is not valid (unknown, closed or of another web view)");
  }
  if (it->second.type != type) {
    return make_error("resource id " + std::to_string(id) + " is a " + it->second.kind + ", not a " + std::string(kind));
  }
  return it->second.object;
}

Status ResourceTable::close(std::string_view webview, ResourceId id) {
  std::shared_ptr<void> released;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.webview != webview) {
    return make_error("resource id " + std::to_string(id) + " is not valid (unknown, closed or of another web view)");
  }
  released = std::move(it->second.object);
  entries_.erase(it);
  return {};
}

void ResourceTable::release_webview(std::string_view webview) {
  std::vector<std::shared_ptr<void>> released;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.webview == webview) {
        released.push_back(std::move(it->second.object));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t ResourceTable::size_of(std::string_view webview) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [id, entry] : entries_) n += entry.webview == webview ? 1 : 0;
  return n;
}

ResourceTable& resources(const App& app) { return app.core()->resources(); }

Result<ResourceId> read_resource_id(const nlohmann::json& args, std::string_view command, const char* key) {
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  if (!args.is_object() || !args.contains(key)) {
    return make_error(prefix + "command " + std::string(command) + " missing required key " + key);
  }
  const auto& value = args.at(key);
  if (!value.is_number_integer() || value.get<int64_t>() <= 0 ||
      value.get<int64_t>() > int64_t{std::numeric_limits<ResourceId>::max()}) {
    return make_error(prefix + "expected a resource id (a positive whole number)");
  }
  return static_cast<ResourceId>(value.get<int64_t>());
}

bool ResourcesService::handle(App& app, Invoke& call) {
  if (call.command != "close") return false;
  static const nlohmann::json none;
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  auto id = read_resource_id(args ? *args : none, "close");
  if (!id.ok()) {
    call.resolver.reject(id.error());
    return true;
  }
  auto closed = resources(app).close(call.webview_label, *id);
  if (!closed.ok()) {
    call.resolver.reject(closed.error());
    return true;
  }
  call.resolver.resolve(nullptr);
  return true;
}

}  // namespace shell
