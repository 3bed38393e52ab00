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

void MainQueue::run_queued() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || closed_) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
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
  }
  // Destroying the dropped work breaks the promises of waiting queries, outside the lock.
}

}  // namespace shell::detail
