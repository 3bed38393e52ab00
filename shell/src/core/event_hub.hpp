#pragma once
// Subscriptions to events: pages (per web view, by the handler id the page chose) and
// listeners inside the program.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/events.hpp"

namespace shell::detail {

// Event names are non-empty and hold only ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name) noexcept;
inline constexpr const char* kInvalidEventName =
    "invalid event name: an event name must be non-empty and hold only letters, digits, "
    "\"-\", \"/\", \":\" and \"_\"";

struct PageSubscription {
  std::string webview;
  std::string window;
  std::string event;
  uint64_t handler = 0;
  EventTarget target;  // which emissions the page wants: any, or those aimed at a label
};

struct ProgramListener {
  uint64_t id = 0;
  std::string event;
  std::function<void(const Event&)> handler;
};

class EventHub {
 public:
  uint64_t next_event_id() { return ++event_ids_; }

  // 0, and no listener, for an invalid event name.
  uint64_t listen(std::string event, std::function<void(const Event&)> handler);
  void unlisten(uint64_t id);
  // Listeners of `event`, copied so that they can run without the lock.
  std::vector<std::function<void(const Event&)>> listeners(const std::string& event) const;

  void subscribe_page(PageSubscription subscription);
  void unsubscribe_page(const std::string& webview, const std::string& event, uint64_t handler);
  void forget_webview(const std::string& webview);
  // Drops every subscription; listeners hold handles on the application.
  void clear();
  // Pages that an emission of `event` aimed at `target` reaches.
  std::vector<PageSubscription> pages_for(const std::string& event, const EventTarget& target) const;

 private:
  mutable std::mutex mutex_;
  std::atomic<uint64_t> event_ids_{0};
  uint64_t listener_ids_ = 0;
  std::vector<ProgramListener> listeners_;
  std::vector<PageSubscription> pages_;
};

}  // namespace shell::detail
