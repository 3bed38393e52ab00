#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "files/kept_file.hpp"
#include "shell/atomic_file.hpp"
#include "shell/app.hpp"
#include "shell/resources.hpp"
#include "shell/services/store.hpp"
#include "shell/xdg_dirs.hpp"

namespace shell {

namespace {

using Clock = std::chrono::steady_clock;

// One open store. `data_mutex` guards the entries; `save_mutex` orders the writes of the file,
// so that a later snapshot never lands before an earlier one.
struct Store {
  std::string path;  // as the pages name it
  std::string file;
  nlohmann::json defaults = nlohmann::json::object();
  std::optional<std::chrono::milliseconds> autosave;  // none: saved only on request and at exit

  std::mutex data_mutex;
  nlohmann::json entries = nlohmann::json::object();
  uint64_t version = 0;        // changes so far
  uint64_t saved_version = 0;  // the version the file holds
  std::optional<Clock::time_point> save_due;

  std::mutex save_mutex;

  Status save() {
    std::lock_guard order(save_mutex);
    std::string text;
    uint64_t snapshot = 0;
    {
      std::lock_guard lock(data_mutex);
      if (version == saved_version && save_due == std::nullopt && saved_version != 0) return {};
      text = entries.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
      snapshot = version;
      save_due.reset();
    }
    auto written = write_file_atomically(file, text + "\n", 0600);
    if (!written.ok()) return written;
    std::lock_guard lock(data_mutex);
    if (snapshot > saved_version) saved_version = snapshot;
    return {};
  }
};

const nlohmann::json& arguments(const Invoke& call) {
  static const nlohmann::json none = nlohmann::json::object();
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  return args && args->is_object() ? *args : none;
}

Result<std::string> read_text(const nlohmann::json& args, const std::string& command, const char* key) {
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + command + "`: ";
  if (!args.contains(key)) return make_error(prefix + "command " + command + " missing required key " + key);
  if (!args.at(key).is_string()) return make_error(prefix + "expected a string");
  return args.at(key).get<std::string>();
}

}  // namespace

struct StoreService::Shared {
  StoreOptions options;
  std::string folder;
  App app{nullptr};

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, std::shared_ptr<Store>> stores;  // by file
  std::thread saver;

  void emit_change(const Store& store, const std::string& key, const nlohmann::json* value) {
    nlohmann::json payload = {{"path", store.path}, {"key", key}, {"value", value ? *value : nlohmann::json()},
                              {"exists", value != nullptr}};
    (void)app.emit(kChangeEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  // Marks a change and schedules the automatic save; the store's data lock is held.
  void changed_locked(Store& store) {
    ++store.version;
    if (!store.autosave) return;
    auto due = Clock::now() + *store.autosave;
    store.save_due = due;
    wake.notify_all();
  }

  void save_loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      std::optional<Clock::time_point> next;
      std::vector<std::shared_ptr<Store>> ready;
      const auto now = Clock::now();
      for (auto& [file, store] : stores) {
        std::lock_guard data(store->data_mutex);
        if (!store->save_due) continue;
        if (*store->save_due <= now) {
          ready.push_back(store);
        } else if (!next || *store->save_due < *next) {
          next = store->save_due;
        }
      }
      if (!ready.empty()) {
        lock.unlock();
        for (auto& store : ready) report(store->save());
        lock.lock();
        continue;
      }
      if (next) {
        wake.wait_until(lock, *next);
      } else {
        wake.wait(lock);
      }
    }
  }

  static void report(const Status& status) {
    if (!status.ok()) std::fprintf(stderr, "store: %s\n", status.error().c_str());
  }

  void save_all() {
    std::vector<std::shared_ptr<Store>> all;
    {
      std::lock_guard lock(mutex);
      for (auto& [file, store] : stores) all.push_back(store);
    }
    for (auto& store : all) {
      bool pending = false;
      {
        std::lock_guard data(store->data_mutex);
        pending = store->version != store->saved_version || store->save_due.has_value();
      }
      if (pending) report(store->save());
    }
  }

  std::shared_ptr<Store> find(const std::string& file) {
    std::lock_guard lock(mutex);
    auto it = stores.find(file);
    return it == stores.end() ? nullptr : it->second;
  }

  Result<std::shared_ptr<Store>> open(const std::string& path, const std::string& file, const nlohmann::json& args) {
    if (auto existing = find(file)) return existing;
    auto store = std::make_shared<Store>();
    store->path = path;
    store->file = file;
    if (args.contains("defaults")) {
      if (!args.at("defaults").is_object()) {
        return make_error("invalid args `defaults` for command `load`: expected an object of keys and values");
      }
      store->defaults = args.at("defaults");
    }
    store->autosave = options.autosave_delay;
    if (args.contains("autoSave")) {
      const auto& autosave = args.at("autoSave");
      if (autosave.is_boolean()) {
        if (!autosave.get<bool>()) store->autosave.reset();
      } else if (autosave.is_number_integer() && autosave.get<int64_t>() >= 0 && autosave.get<int64_t>() <= 3600000) {
        store->autosave = std::chrono::milliseconds(autosave.get<int64_t>());
      } else {
        return make_error("invalid args `autoSave` for command `load`: expected a boolean or milliseconds (0 to 3600000)");
      }
    }
    auto read = files::read_json_or_set_aside(file, true);
    if (!read.ok()) return std::move(read).take_error();
    store->entries = *read ? std::move(**read) : store->defaults;
    std::lock_guard lock(mutex);
    // Another call may have opened it meanwhile: the first one stays.
    auto [it, inserted] = stores.emplace(file, store);
    return it->second;
  }
};

StoreService::StoreService(StoreOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

StoreService::~StoreService() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (shared_->saver.joinable()) shared_->saver.join();
}

std::string StoreService::folder() const { return shared_->folder; }

Status StoreService::initialize(App& app, const nlohmann::json&) {
  shared_->app = app;
  shared_->folder = shared_->options.folder ? *shared_->options.folder
                                            : xdg::data_home() + "/" + app.context().config.identifier;
  shared_->saver = std::thread([shared = shared_.get()] { shared->save_loop(); });
  return {};
}

void StoreService::on_exit(App&) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (shared_->saver.joinable()) shared_->saver.join();
  shared_->save_all();
  shared_->app = App(nullptr);
}

bool StoreService::handle(App& app, Invoke& call) {
  static const char* const kCommands[] = {"load", "get_store", "set",     "get",    "has",    "delete", "clear",
                                          "reset", "keys",     "values", "entries", "length", "reload", "save"};
  const std::string& command = call.command;
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  const nlohmann::json& args = arguments(call);
  auto& table = resources(app);
  auto reject = [&](std::string text) {
    call.resolver.reject(std::move(text));
    return true;
  };

  if (command == "load" || command == "get_store") {
    auto path = read_text(args, command, "path");
    if (!path.ok()) return reject(path.error());
    auto file = resolve_store_path(shared_->folder, *path);
    if (!file.ok()) return reject(file.error());
    std::shared_ptr<Store> store;
    if (command == "get_store") {
      store = shared_->find(*file);
      if (!store) {
        call.resolver.resolve(nullptr);
        return true;
      }
    } else {
      auto opened = shared_->open(*path, *file, args);
      if (!opened.ok()) return reject(opened.error());
      store = std::move(opened).value();
    }
    call.resolver.resolve(table.add(call.webview_label, store, "store"));
    return true;
  }

  auto id = read_resource_id(args, command);
  if (!id.ok()) return reject(id.error());
  auto found = table.get<Store>(call.webview_label, *id, "store");
  if (!found.ok()) return reject(found.error());
  Store& store = **found;

  if (command == "save") {
    auto saved = store.save();
    if (!saved.ok()) return reject(saved.error());
    call.resolver.resolve(nullptr);
    return true;
  }
  if (command == "reload") {
    auto read = files::read_json_or_set_aside(store.file, true);
    if (!read.ok()) return reject(read.error());
    nlohmann::json before;
    {
      std::lock_guard lock(store.data_mutex);
      before = std::move(store.entries);
      store.entries = *read ? std::move(**read) : store.defaults;
      store.saved_version = ++store.version;
      store.save_due.reset();
    }
    // Every key whose value the file changed is reported.
    std::lock_guard lock(store.data_mutex);
    const nlohmann::json after = store.entries;
    for (auto& [key, value] : before.items()) {
      if (!after.contains(key)) shared_->emit_change(store, key, nullptr);
    }
    for (auto& [key, value] : after.items()) {
      if (!before.contains(key) || before.at(key) != value) shared_->emit_change(store, key, &value);
    }
    call.resolver.resolve(nullptr);
    return true;
  }

  std::lock_guard lock(store.data_mutex);
  nlohmann::json& entries = store.entries;
  if (command == "set") {
    auto key = read_text(args, command, "key");
    if (!key.ok()) return reject(key.error());
    if (!args.contains("value")) return reject("invalid args `value` for command `set`: command set missing required key value");
    entries[*key] = args.at("value");
    shared_->changed_locked(store);
    shared_->emit_change(store, *key, &entries[*key]);
    call.resolver.resolve(nullptr);
  } else if (command == "get" || command == "has" || command == "delete") {
    auto key = read_text(args, command, "key");
    if (!key.ok()) return reject(key.error());
    auto it = entries.find(*key);
    const bool exists = it != entries.end();
    if (command == "get") {
      call.resolver.resolve(exists ? *it : nlohmann::json());
    } else if (command == "has") {
      call.resolver.resolve(exists);
    } else {
      if (exists) {
        entries.erase(it);
        shared_->changed_locked(store);
        shared_->emit_change(store, *key, nullptr);
      }
      call.resolver.resolve(exists);
    }
  } else if (command == "clear" || command == "reset") {
    nlohmann::json before = std::move(entries);
    entries = command == "reset" ? store.defaults : nlohmann::json::object();
    shared_->changed_locked(store);
    for (auto& [key, value] : before.items()) {
      if (!entries.contains(key)) shared_->emit_change(store, key, nullptr);
    }
    for (auto& [key, value] : entries.items()) {
      if (!before.contains(key) || before.at(key) != value) shared_->emit_change(store, key, &value);
    }
    call.resolver.resolve(nullptr);
  } else if (command == "keys" || command == "values" || command == "entries") {
    nlohmann::json list = nlohmann::json::array();
    for (auto& [key, value] : entries.items()) {
      if (command == "keys") {
        list.push_back(key);
      } else if (command == "values") {
        list.push_back(value);
      } else {
        list.push_back(nlohmann::json::array({key, value}));
      }
    }
    call.resolver.resolve(list);
  } else if (command == "length") {
    call.resolver.resolve(entries.size());
  }
  return true;
}

}  // namespace shell
