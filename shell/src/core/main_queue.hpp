#pragma once
// The main thread's work queue: actions and queries handed over from other threads run there
// in the order they were queued.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include "shell/result.hpp"

namespace shell::detail {

inline constexpr const char* kSendFailed = "runtime error: failed to send message to the webview";

class MainQueue {
 public:
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void set_main_thread(std::thread::id id) {
    std::lock_guard lock(mutex_);
    main_ = id;
  }
  bool is_main_thread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == main_;
  }

  // Queues `fn`; false once the loop has ended.
  bool post(std::function<void()> fn);
  // Queues `fn` as the delivery of an event: deliveries that follow each other run without
  // the hook below between them. False once the loop has ended.
  bool post_delivery(std::function<void()> fn);
  // Runs before every queued item that is not a delivery. Set before the loop runs.
  void set_before_other_work(std::function<void()> hook) { before_other_work_ = std::move(hook); }

  // Queues `fn` to run right after the work at hand: after the item running now (or, posted
  // outside `run_queued`, before the next item), ahead of what was queued meanwhile, in the
  // order posted. False once the loop has ended.
  bool post_after_current(std::function<void()> fn);

  // Runs what is queued, including what that work queues in turn, in order.
  void run_queued();

  // No more work is accepted; what was queued is dropped.
  void close();
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Runs `fn` on the main thread and returns its result: at once on the main thread, else
  // queued with the caller waiting. Fails when the loop has ended.
  template <class F>
  auto query(F&& fn) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    if (closed()) return make_error(kSendFailed);
    if (is_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    bool queued = post([promise, f = std::forward<F>(fn)]() mutable { promise->set_value(f()); });
    if (!queued) return make_error(kSendFailed);
    // A queue closed before running our item drops it: the broken promise means "ended".
    try {
      return future.get();
    } catch (const std::future_error&) {
      return make_error(kSendFailed);
    }
  }

  // Runs an action: at once on the main thread, else queued. Fails when the loop has ended.
  Status action(std::function<void()> fn) {
    if (closed()) return make_error(kSendFailed);
    if (is_main_thread()) {
      fn();
      return {};
    }
    if (!post(std::move(fn))) return make_error(kSendFailed);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  struct Item {
    std::function<void()> fn;
    bool delivery = false;
  };
  std::deque<Item> queue_;
  std::deque<std::function<void()>> after_current_;
  std::function<void()> wake_;
  std::function<void()> before_other_work_;
  std::thread::id main_ = std::this_thread::get_id();
  bool closed_ = false;
};

}  // namespace shell::detail
