#pragma once
// The asynchronous runtime: a pool of worker threads running tasks written as C++20 coroutines.
//
//   shell::Task<int> answer() { co_return 42; }
//   shell::Task<> command(Runtime& rt) { int v = co_await answer(); ... }
//   runtime.spawn(command(runtime));          // detached: nobody waits for it
//
// A task that waits for an `AsyncMutex` is suspended and its worker runs other tasks.
// Work that must block (a child process, a pause, the end of a sound) goes through
// `Runtime::block_in_place`, which lets the pool grow so that other tasks keep running.

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace shell {

class Runtime;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  bool detached = false;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      if (p.detached) {
        h.destroy();
        return std::noop_coroutine();
      }
      if (p.continuation) return p.continuation;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  // Commands answer with values; an exception escaping a task is a bug of ours.
  void unhandled_exception() noexcept { std::terminate(); }
};

}  // namespace detail

// A lazily started coroutine. Await it from another task, or hand a `Task<>` to
// `Runtime::spawn` to run it detached.
template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    template <class U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    handle_.promise().continuation = caller;
    return handle_;
  }
  T await_resume() { return std::move(*handle_.promise().value); }

  std::coroutine_handle<promise_type> release() noexcept { return std::exchange(handle_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::PromiseBase {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    void return_void() noexcept {}
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    handle_.promise().continuation = caller;
    return handle_;
  }
  void await_resume() noexcept {}

  std::coroutine_handle<promise_type> release() noexcept { return std::exchange(handle_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

class Runtime {
 public:
  // `workers` == 0 picks the number of hardware threads (at least 2).
  explicit Runtime(unsigned workers = 0);
  ~Runtime();  // finishes the queued work, then joins every worker
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker, detached: it destroys itself when it ends.
  void spawn(Task<> task);
  // Runs a plain function on a worker.
  void spawn(std::function<void()> fn);
  // Resumes a suspended coroutine on a worker (used by awaitables that complete elsewhere).
  void schedule(std::coroutine_handle<> h);

  // Runs `fn` on the calling worker, which may block inside it; while it runs, the pool keeps
  // as many unblocked workers as it was created with. Called off a worker it just runs `fn`.
  template <class F>
  auto block_in_place(F&& fn) -> std::invoke_result_t<F> {
    BlockingScope scope(*this);
    return std::forward<F>(fn)();
  }

  // Awaitable that moves the awaiting task to the back of the run queue.
  auto yield() {
    struct Awaiter {
      Runtime& rt;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) { rt.schedule(h); }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }

  // The runtime whose worker is the calling thread, or nullptr.
  static Runtime* current() noexcept;
  unsigned worker_count() const noexcept { return base_workers_; }

 private:
  class BlockingScope {
   public:
    explicit BlockingScope(Runtime& rt);
    ~BlockingScope();

   private:
    Runtime* rt_;
  };

  struct Job {
    std::coroutine_handle<> coroutine;
    std::function<void()> function;
  };

  void push(Job job);
  void worker_loop();
  void start_worker_locked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  unsigned base_workers_ = 0;
  unsigned idle_ = 0;
  unsigned blocked_ = 0;
  bool stopping_ = false;
};

// An asynchronous mutex around a value: `co_await m.lock()` suspends the task until the
// value is free, without holding its worker thread. `try_lock()` never waits.
template <class T>
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    T& operator*() const noexcept { return mutex_->value_; }
    T* operator->() const noexcept { return &mutex_->value_; }
    void unlock() { release(); }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }
    AsyncMutex* mutex_;
  };

  template <class... Args>
  explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  std::optional<Guard> try_lock() {
    std::lock_guard lock(state_);
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(this);
  }

  auto lock() {
    struct Awaiter {
      AsyncMutex& m;
      Runtime* runtime = nullptr;
      bool await_ready() {
        std::lock_guard lock(m.state_);
        if (!m.held_) {
          m.held_ = true;
          return true;
        }
        return false;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        std::lock_guard lock(m.state_);
        if (!m.held_) {  // released between await_ready and now
          m.held_ = true;
          return false;
        }
        m.waiters_.push_back(Waiter{h, Runtime::current()});
        return true;
      }
      Guard await_resume() { return Guard(&m); }
    };
    return Awaiter{*this};
  }

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    Runtime* runtime;
  };

  // Ownership passes straight to the first waiter, which is resumed on its runtime.
  void unlock() {
    Waiter next;
    {
      std::lock_guard lock(state_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = waiters_.front();
      waiters_.pop_front();
    }
    if (next.runtime) {
      next.runtime->schedule(next.handle);
    } else {
      next.handle.resume();
    }
  }

  std::mutex state_;
  bool held_ = false;
  std::deque<Waiter> waiters_;
  T value_;
};

}  // namespace shell
