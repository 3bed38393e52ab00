#pragma once
// The key-value store service ("store"): persistent stores of JSON values, one JSON file per
// store in the application's data folder ($XDG_DATA_HOME/<identifier>/).
//
// A page opens a store with `load` and gets a resource id (see shell/resources.hpp) for it;
// every other command names the store by that id. A store is shared by every page that opens
// the same path. Changes are saved a short time after the last one (debounced) and at exit;
// each change reaches every page as the event "store://change" with the payload
// {"path", "key", "value", "exists"}.
//
// A store path is relative, inside the data folder: an absolute path, a ".." component, an empty
// one, a NUL byte or a path that a symbolic link leads out of the folder is refused.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

struct StoreOptions {
  // Time between the last change and the automatic save of a store that did not choose its own.
  std::chrono::milliseconds autosave_delay{100};
  // The folder of the store files; unset: $XDG_DATA_HOME/<identifier>, read at start.
  std::optional<std::string> folder;
};

class StoreService : public Service {
 public:
  static constexpr std::string_view kName = "store";
  static constexpr std::string_view kChangeEvent = "store://change";

  explicit StoreService(StoreOptions options = {});
  ~StoreService() override;

  std::string_view name() const override { return kName; }
  Status initialize(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, Invoke& call) override;
  void on_exit(App& app) override;

  // The folder the stores live in.
  std::string folder() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The file of store `path` inside `folder`, or the refusal text.
Result<std::string> resolve_store_path(const std::string& folder, std::string_view path);

}  // namespace shell
