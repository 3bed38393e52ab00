#pragma once
// Event deliveries waiting for the end of the main thread's turn, so that each page gets the
// events of one turn in one go. Main thread only.

#include <map>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace shell::detail {

class PendingEvents {
 public:
  // Queues `delivery` for a page of the window `window`; true when nothing was pending before,
  // so the caller arranges a flush.
  bool add(const std::string& window, EventDelivery delivery);
  bool empty() const { return by_window_.empty(); }
  // Everything pending, by window, each window's deliveries in the order they were queued.
  std::map<std::string, std::vector<EventDelivery>> take_all();
  // What is pending for `window` (empty when nothing is).
  std::vector<EventDelivery> take(const std::string& window);

 private:
  std::map<std::string, std::vector<EventDelivery>> by_window_;
};

}  // namespace shell::detail
