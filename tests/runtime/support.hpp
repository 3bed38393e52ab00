#pragma once
// Helpers for the runtime tests: waits with a deadline that only guards against a hang,
// a gate a task can wait at, and a way to start a task on the test thread.

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <future>
#include <mutex>
#include <vector>

#include "shell/runtime.hpp"

namespace runtime_test {

// Far beyond anything a correct runtime needs; reaching it means the awaited event never came.
inline constexpr auto kDeadline = std::chrono::seconds(30);

template <class T>
bool arrives(std::future<T>& f) {
  return f.wait_for(kDeadline) == std::future_status::ready;
}

// Fulfils a future when `arrive` has been called `count` times.
class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {
    if (count == 0) done_.set_value();
  }
  void arrive() {
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.set_value();
  }
  // May be called from several threads at once.
  bool reached() const { return future_.wait_for(kDeadline) == std::future_status::ready; }

 private:
  std::atomic<int> left_;
  std::promise<void> done_;
  std::shared_future<void> future_ = done_.get_future().share();
};

// A signal that can be waited for with a deadline, and waited for more than once.
class Signal {
 public:
  void raise() { promise_.set_value(); }
  bool raised() const { return future_.wait_for(kDeadline) == std::future_status::ready; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Tasks wait here until `open` resumes them, on the thread that opens it.
class Gate {
 public:
  bool await_ready() noexcept {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // An open() that came before the suspension lets the awaiter go on at once.
  bool await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(mutex_);
    if (opened_) return false;
    waiting_.push_back(h);
    return true;
  }
  void await_resume() const noexcept {}
  void open() {
    std::vector<std::coroutine_handle<>> waiting;
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
      waiting.swap(waiting_);
    }
    for (auto h : waiting) h.resume();
  }

 private:
  std::mutex mutex_;
  bool opened_ = false;
  std::vector<std::coroutine_handle<>> waiting_;
};

// A coroutine that starts at once on the calling thread and frees itself at its end.
struct Eager {
  struct promise_type {
    Eager get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

// Runs `task` on the calling thread up to its first suspension; it goes on wherever it is
// resumed.
inline Eager run_here(shell::Task<> task) { co_await task; }

}  // namespace runtime_test
