#include "core/pending_events.hpp"

#include <utility>

namespace shell::detail {

bool PendingEvents::add(const std::string& window, EventDelivery delivery) {
  const bool first = by_window_.empty();
  by_window_[window].push_back(std::move(delivery));
  return first;
}

std::map<std::string, std::vector<EventDelivery>> PendingEvents::take_all() { return std::exchange(by_window_, {}); }

std::vector<EventDelivery> PendingEvents::take(const std::string& window) {
  auto it = by_window_.find(window);
  if (it == by_window_.end()) return {};
  std::vector<EventDelivery> out = std::move(it->second);
  by_window_.erase(it);
  return out;
}

}  // namespace shell::detail
