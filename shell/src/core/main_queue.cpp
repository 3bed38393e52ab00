#include "core/main_queue.hpp"

namespace shell::detail {

bool MainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(fn));
  }
  wake_();
  return true;
}

bool MainQueue::post_after_current(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    after_current_.push_back(std::move(fn));
  }
  wake_();
  return true;
}

void MainQueue::run_queued() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      auto& next = after_current_.empty() ? queue_ : after_current_;
      if (next.empty()) return;
      fn = std::move(next.front());
      next.pop_front();
    }
    fn();
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    main_ = std::thread::id();  // a later thread may reuse the ended main thread's id
    dropped.swap(queue_);
    for (auto& fn : after_current_) dropped.push_back(std::move(fn));
    after_current_.clear();
  }
  // Destroying the dropped work breaks the promises of waiting queries, outside the lock.
}

}  // namespace shell::detail
