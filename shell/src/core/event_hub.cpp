#include "core/event_hub.hpp"

#include <algorithm>

namespace shell::detail {

bool is_valid_event_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

uint64_t EventHub::listen(std::string event, std::function<void(const Event&)> handler) {
  if (!is_valid_event_name(event)) return 0;
  std::lock_guard lock(mutex_);
  uint64_t id = ++listener_ids_;
  listeners_.push_back(ProgramListener{id, std::move(event), std::move(handler)});
  return id;
}

void EventHub::unlisten(uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const ProgramListener& l) { return l.id == id; });
}

std::vector<std::function<void(const Event&)>> EventHub::listeners(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::function<void(const Event&)>> out;
  for (const auto& l : listeners_) {
    if (l.event == event) out.push_back(l.handler);
  }
  return out;
}

void EventHub::subscribe_page(PageSubscription subscription) {
  std::lock_guard lock(mutex_);
  pages_.push_back(std::move(subscription));
}

void EventHub::unsubscribe_page(const std::string& webview, const std::string& event, uint64_t handler) {
  std::lock_guard lock(mutex_);
  std::erase_if(pages_, [&](const PageSubscription& s) {
    return s.webview == webview && s.event == event && s.handler == handler;
  });
}

void EventHub::clear() {
  std::vector<ProgramListener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners.swap(listeners_);
    pages_.clear();
  }
  // The listeners are destroyed here, outside the lock.
}

void EventHub::forget_webview(const std::string& webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(pages_, [&](const PageSubscription& s) { return s.webview == webview; });
}

static bool reaches(const PageSubscription& page, const EventTarget& emitted) {
  // An emission aimed at a label reaches that window's or web view's pages; a page that
  // listens for a given target only hears emissions aimed at it or at everyone.
  switch (emitted.kind) {
    case EventTarget::Kind::Any:
      break;
    case EventTarget::Kind::Window:
      if (page.window != emitted.label) return false;
      break;
    case EventTarget::Kind::Webview:
      if (page.webview != emitted.label) return false;
      break;
  }
  switch (page.target.kind) {
    case EventTarget::Kind::Any:
      return true;
    case EventTarget::Kind::Window:
    case EventTarget::Kind::Webview:
      return emitted.kind == EventTarget::Kind::Any || emitted.label == page.target.label;
  }
  return true;
}

std::vector<PageSubscription> EventHub::pages_for(const std::string& event, const EventTarget& target) const {
  std::lock_guard lock(mutex_);
  std::vector<PageSubscription> out;
  for (const auto& s : pages_) {
    if (s.event == event && reaches(s, target)) out.push_back(s);
  }
  return out;
}

}  // namespace shell::detail
