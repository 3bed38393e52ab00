#pragma once
// Handles that pages hold on objects living on the native side (stores, images, menus, ...).
//
// A resource id is a small positive number, unique for the run, that belongs to the web view
// whose call made it. It is released by "plugin:resources|close" {rid}, or with everything else
// of its web view when the web view's document goes away (a reload, a navigation, the window
// closing). An id that is unknown, released, of another web view or of another kind is an
// error text, never a crash. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

using ResourceId = uint32_t;

class ResourceTable {
 public:
  // Keeps `object` for `webview`; `kind` names it in errors ("store", "image").
  template <class T>
  ResourceId add(std::string_view webview, std::shared_ptr<T> object, std::string_view kind) {
    return add_erased(webview, std::shared_ptr<void>(object, object.get()), typeid(T), kind);
  }
  template <class T>
  Result<std::shared_ptr<T>> get(std::string_view webview, ResourceId id, std::string_view kind) const {
    auto found = get_erased(webview, id, typeid(T), kind);
    if (!found.ok()) return std::move(found).take_error();
    return std::static_pointer_cast<T>(std::move(found).value());
  }
  // Releases one id of `webview`.
  Status close(std::string_view webview, ResourceId id);
  // Releases every id of `webview`.
  void release_webview(std::string_view webview);
  size_t size() const;
  size_t size_of(std::string_view webview) const;

 private:
  struct Entry {
    std::string webview;
    std::shared_ptr<void> object;
    std::type_index type;
    std::string kind;
  };
  ResourceId add_erased(std::string_view webview, std::shared_ptr<void> object, std::type_index type,
                        std::string_view kind);
  Result<std::shared_ptr<void>> get_erased(std::string_view webview, ResourceId id, std::type_index type,
                                           std::string_view kind) const;

  mutable std::mutex mutex_;
  ResourceId last_ = 0;
  std::map<ResourceId, Entry> entries_;
};

// The application's table.
ResourceTable& resources(const App& app);

// Reads the member `key` of a call's arguments as a resource id ("invalid args ..." otherwise).
Result<ResourceId> read_resource_id(const nlohmann::json& args, std::string_view command, const char* key = "rid");

// The resource service ("resources"): `close` {rid} -> null.
class ResourcesService : public Service {
 public:
  static constexpr std::string_view kName = "resources";
  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
};

}  // namespace shell
