#pragma once
// The asynchronous runtime: a pool of worker threads running tasks written as C++20 coroutines.
//
//   shell::Task<int> answer() { co_return 42; }
//   shell::Task<> command(Runtime& rt) { int v = co_await answer(); ... }
//   runtime.spawn(command(runtime));          // detached: nobody waits for it
//
// A task that waits for an `AsyncMutex` is suspended and its worker runs other tasks.
// Work that must block (a child process, a pause, the end of a sound) goes through
// `Runtime::block_in_place`, which lets the pool grow so that other tasks keep running;
// the extra workers retire once they are idle and no longer needed.
//
// A task must not let an exception escape: that is a bug, and it stops the program.

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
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
// A flag one worker sleeps on (runtime/wake_flag.hpp); 4 bytes, kept opaque here.
class WakeFlag;
}  // namespace detail

namespace detail {

// What a task's coroutine frame holds besides its result.
//
// An awaited task is started by its caller's `await_suspend`. When the task finishes before
// that call returns (it never suspended, or it was resumed elsewhere in the meantime), the
// caller simply goes on without suspending; otherwise the task resumes the caller when it
// ends. `handoff` decides which of the two happened: whoever sets it second carries on.
// This keeps the stack flat for loops of tasks that complete at once, whether or not the
// compiler turns the hand-over into a tail call.
struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::atomic<bool> handoff{false};
  bool detached = false;

  struct FinalAwaiter {
    PromiseBase* promise;
    // A detached task has nobody to hand a result to: it runs off its end and is freed.
    bool await_ready() const noexcept { return promise->detached; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<>) noexcept {
      if (promise->handoff.exchange(true, std::memory_order_acq_rel)) return promise->continuation;
      return std::noop_coroutine();  // the caller is still starting us and goes on by itself
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return FinalAwaiter{this}; }
  // Commands answer with values; an exception escaping a task is a bug of ours.
  void unhandled_exception() noexcept { std::terminate(); }

  // Starts the task of this promise for `caller`; true when the caller must suspend.
  bool start_for(std::coroutine_handle<> self, std::coroutine_handle<> caller) noexcept {
    continuation = caller;
    self.resume();
    return !handoff.exchange(true, std::memory_order_acq_rel);
  }
};

}  // namespace detail

// A lazily started coroutine. Await it (once) from another task, or hand a `Task<>` to
// `Runtime::spawn` to run it detached.
template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    template <class U = T>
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
  bool await_suspend(std::coroutine_handle<> caller) noexcept { return handle_.promise().start_for(handle_, caller); }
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
  bool await_suspend(std::coroutine_handle<> caller) noexcept { return handle_.promise().start_for(handle_, caller); }
  void await_resume() noexcept {}

  std::coroutine_handle<promise_type> release() noexcept { return std::exchange(handle_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

// Destroying the runtime lets the work already queued (and whatever that work queues in turn)
// run to its end, then joins the workers. A task still suspended then on something that
// completes elsewhere must not be scheduled afterwards: the runtime must outlive it.
class Runtime {
 public:
  // `workers` == 0 picks the number of hardware threads (at least 2).
  explicit Runtime(unsigned workers = 0);
  ~Runtime();  // finishes the queued work, then joins every worker; never call it on a worker
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker, detached: it destroys itself when it ends.
  void spawn(Task<> task);
  // Runs a plain function on a worker. Like a task, it must not let an exception escape.
  void spawn(std::function<void()> fn);
  // Resumes a suspended coroutine on a worker (used by awaitables that complete elsewhere).
  void schedule(std::coroutine_handle<> h);

  // Runs `fn` on the calling worker, which may block inside it; while it runs, the pool keeps
  // as many unblocked workers as it was created with (nested calls count once). Called off a
  // worker it just runs `fn`. The extra workers leave the pool after a short idle spell.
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
  // The number of unblocked workers the pool keeps.
  unsigned worker_count() const noexcept { return base_workers_; }
  // The worker threads alive now, blocked ones and extra ones not yet retired included.
  std::size_t thread_count() const;

 private:
  class BlockingScope {
   public:
    explicit BlockingScope(Runtime& rt);
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

   private:
    Runtime* rt_;
  };

  struct Job {
    std::coroutine_handle<> coroutine;
    std::function<void()> function;
    int pushed_on = -1;  // the processor of the thread that queued it, when not one of ours
  };
  // One worker thread. An idle worker sleeps on a futex of its own, so that a push wakes
  // exactly one chosen worker: the one that went to sleep last, whose cache and core are
  // the warmest.
  struct Worker {
    Worker();
    ~Worker();
    std::thread thread;
    std::unique_ptr<detail::WakeFlag> wake;
    bool asleep = false;                 // listed in `sleepers_` (guarded by the mutex)
    std::atomic<unsigned> releasing{0};  // wakers that picked it and are still inside raise()
  };
  using Workers = std::list<Worker>;

  void push(Job job);
  void worker_loop(Workers::iterator self);
  bool spin_for_work() const noexcept;
  void start_worker_locked();
  bool surplus_locked() const noexcept;
  bool quiescent_locked() const noexcept;
  bool wanted_wake_locked() const noexcept;
  // Takes the last sleeper off the list; the caller releases it with `release` after unlocking.
  Worker* pick_sleeper_locked() noexcept;
  std::vector<Worker*> pick_all_sleepers_locked();
  static void release(Worker* worker) noexcept;
  // Sleeps until picked (or, with a timeout, until it runs out: false). Called and returns
  // with the mutex held.
  bool sleep(std::unique_lock<std::mutex>& lock, Worker& self, const std::chrono::milliseconds* timeout);
  static void join_and_free(Workers& workers);

  mutable std::mutex mutex_;
  std::deque<Job> queue_;
  Workers threads_;          // live workers
  Workers retired_;          // workers that left the pool and wait to be joined
  std::vector<Worker*> sleepers_;  // idle workers asleep, the latest last
  unsigned base_workers_ = 0;
  unsigned waking_ = 0;      // workers picked but not yet back at the queue
  unsigned busy_ = 0;        // workers running a job
  unsigned blocked_ = 0;     // workers inside block_in_place
  unsigned spinning_ = 0;    // idle workers polling `queued_` before they sleep
  std::atomic<std::size_t> queued_{0};   // queue_.size(), readable without the mutex
  bool stopping_ = false;
};

// An asynchronous mutex around a value: `co_await m.lock()` suspends the task until the
// value is free, without holding its worker thread. Waiters get the value in the order they
// asked for it: an unlock hands it straight to the first waiter, and neither `lock()` nor
// `try_lock()` can take it past a waiter. `try_lock()` never waits.
//
// A waiter that suspended on a worker is resumed on that worker's runtime; one that suspended
// elsewhere is resumed inside the unlock that hands it the value.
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

  std::optional<Guard> try_lock() noexcept {
    if (!acquire_free()) return std::nullopt;
    return Guard(this);
  }

  auto lock() noexcept {
    struct Awaiter {
      AsyncMutex& m;
      bool await_ready() noexcept { return m.acquire_free(); }
      bool await_suspend(std::coroutine_handle<> h) { return m.acquire_or_wait(h); }
      Guard await_resume() noexcept { return Guard(&m); }
    };
    return Awaiter{*this};
  }

 private:
  // kHeld means nobody waits, so the holder may release with one atomic operation;
  // kContended sends the release through the waiter queue.
  enum : int { kFree = 0, kHeld = 1, kContended = 2 };

  struct Waiter {
    std::coroutine_handle<> handle;
    Runtime* runtime = nullptr;
  };

  bool acquire_free() noexcept {
    int expected = kFree;
    return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  // Takes the value if it came free meanwhile (false: go on), else queues `h` (true: suspend).
  bool acquire_or_wait(std::coroutine_handle<> h) {
    std::lock_guard lock(waiters_mutex_);
    if (state_.exchange(kContended, std::memory_order_acq_rel) == kFree) {
      // Free means nobody waits; only queue holders can move the state now.
      state_.store(kHeld, std::memory_order_relaxed);
      return false;
    }
    waiters_.push_back(Waiter{h, Runtime::current()});
    return true;
  }

  // Ownership passes straight to the first waiter, which is resumed on its runtime.
  void unlock() {
    int expected = kHeld;
    if (state_.compare_exchange_strong(expected, kFree, std::memory_order_release,
                                       std::memory_order_relaxed)) {
      return;
    }
    Waiter next;
    {
      std::lock_guard lock(waiters_mutex_);
      if (waiters_.empty()) {
        state_.store(kFree, std::memory_order_release);
        return;
      }
      next = waiters_.front();
      waiters_.pop_front();
      if (waiters_.empty()) state_.store(kHeld, std::memory_order_relaxed);
    }
    if (next.runtime) {
      next.runtime->schedule(next.handle);
    } else {
      next.handle.resume();
    }
  }

  std::atomic<int> state_{kFree};
  std::mutex waiters_mutex_;
  std::deque<Waiter> waiters_;
  T value_;
};

}  // namespace shell
