#include "core/main_queue.hpp"

namespace shell::detail {

bool MainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(Item{std::move(fn), false});
  }
  wake_();
  return true;
}

bool MainQueue::post_delivery(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(Item{std::move(fn), true});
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
    bool delivery = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      if (!after_current_.empty()) {
        fn = std::move(after_current_.front());
        after_current_.pop_front();
      } else if (!queue_.empty()) {
        fn = std::move(queue_.front().fn);
        delivery = queue_.front().delivery;
        queue_.pop_front();
      } else {
        return;
      }
    }
    if (!delivery && before_other_work_) before_other_work_();
    fn();
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    main_ = std::thread::id();  // a later thread may reuse the ended main thread's id
    for (auto& item : queue_) dropped.push_back(std::move(item.fn));
    queue_.clear();
    for (auto& fn : after_current_) dropped.push_back(std::move(fn));
    after_current_.clear();
  }
  // Destroying the dropped work breaks the promises of waiting queries, outside the lock.
}

}  // namespace shell::detail
