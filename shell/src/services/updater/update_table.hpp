#pragma once
// The updates handed out to pages, by resource id, each owned by the web view that checked.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "services/updater/updater.hpp"

namespace shell::updater {

struct HeldUpdate {
  Update update;
  std::optional<std::string> package_path;  // once downloaded and verified
};

class UpdateTable {
 public:
  uint64_t add(const std::string& webview, Update update) {
    std::lock_guard lock(mutex_);
    uint64_t rid = next_++;
    entries_.emplace(rid, std::make_pair(webview, HeldUpdate{std::move(update), std::nullopt}));
    return rid;
  }
  // A copy of the entry, when `rid` belongs to `webview`.
  std::optional<HeldUpdate> find(const std::string& webview, uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.first != webview) return std::nullopt;
    return it->second.second;
  }
  void set_package(uint64_t rid, std::string path) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it != entries_.end()) it->second.second.package_path = std::move(path);
  }

 private:
  mutable std::mutex mutex_;
  uint64_t next_ = 1;
  std::map<uint64_t, std::pair<std::string, HeldUpdate>> entries_;
};

}  // namespace shell::updater
