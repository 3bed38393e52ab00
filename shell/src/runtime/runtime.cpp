#include "shell/runtime.hpp"

#include <algorithm>
#include <chrono>

namespace shell {

namespace {

thread_local Runtime* current_runtime = nullptr;
// Set while the calling worker is inside block_in_place, so a nested call counts once.
thread_local bool inside_blocking_scope = false;

// How long an extra worker, no longer needed, waits for work before it leaves the pool.
// Long enough that a burst of blocking calls reuses the same threads.
constexpr auto kSurplusKeepAlive = std::chrono::milliseconds(250);

// How long an idle worker polls the queue before it sleeps, and how many poll at once.
constexpr auto kIdleSpin = std::chrono::microseconds(50);
constexpr unsigned kMaxSpinning = 1;

}  // namespace

Runtime* Runtime::current() noexcept { return current_runtime; }

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  base_workers_ = workers;
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < workers; ++i) start_worker_locked();
}

Runtime::~Runtime() {
  // A worker cannot wait for the work it is part of.
  if (current_runtime == this) std::terminate();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Workers leave once nothing is queued or running. A worker that blocks meanwhile may
  // still start another one, so join until none is left.
  for (;;) {
    Threads leaving;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty() && retired_.empty()) break;
      leaving.splice(leaving.end(), threads_);
      leaving.splice(leaving.end(), retired_);
    }
    for (auto& t : leaving) t.join();
  }
  while (notifying_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void Runtime::start_worker_locked() {
  auto self = threads_.emplace(threads_.end());
  // The worker takes the mutex (held by our caller) before it looks at `self`.
  *self = std::thread([this, self] { worker_loop(self); });
}

bool Runtime::surplus_locked() const noexcept {
  return !stopping_ && threads_.size() - blocked_ > base_workers_;
}

bool Runtime::quiescent_locked() const noexcept { return queue_.empty() && busy_ == 0; }

void Runtime::spawn(Task<> task) {
  auto h = task.release();
  if (!h) return;
  h.promise().detached = true;
  push(Job{h, {}});
}

void Runtime::spawn(std::function<void()> fn) {
  if (!fn) return;
  push(Job{{}, std::move(fn)});
}

void Runtime::schedule(std::coroutine_handle<> h) {
  if (!h) return;
  push(Job{h, {}});
}

void Runtime::push(Job job) {
  bool notify;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    // A spinning worker takes one job without being woken.
    notify = idle_ > 0 && spinning_ < queue_.size();
    if (notify) notifying_.fetch_add(1, std::memory_order_relaxed);
  }
  // Notified after unlocking, so the woken worker does not wait for our mutex. The job may
  // run, and the runtime be destroyed, before notify_one returns: the destructor waits for
  // `notifying_` to drop back to zero.
  if (notify) {
    wake_.notify_one();
    notifying_.fetch_sub(1, std::memory_order_release);
  }
}

bool Runtime::spin_for_work() const noexcept {
  const auto give_up = std::chrono::steady_clock::now() + kIdleSpin;
  for (unsigned round = 1;; ++round) {
    if (queued_.load(std::memory_order_acquire) > 0) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    if (round % 64 == 0 && std::chrono::steady_clock::now() > give_up) return false;
  }
}

void Runtime::worker_loop(Threads::iterator self) {
  current_runtime = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      ++busy_;
      // More work than hands: wake a sleeping worker for it (a burst may have been pushed
      // while the only ones awake were spinning).
      const bool wake_peer = idle_ > 0 && spinning_ < queue_.size();
      lock.unlock();
      if (wake_peer) wake_.notify_one();
      if (job.coroutine) {
        job.coroutine.resume();
      } else {
        job.function();
      }
      job = Job{};  // a function's captures go before the worker counts as done
      lock.lock();
      --busy_;
      if (stopping_ && quiescent_locked()) wake_.notify_all();
      continue;
    }
    if (stopping_) {
      if (busy_ == 0) break;
      // A running job may still queue more; stay until everything has run.
      ++idle_;
      wake_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
      --idle_;
      continue;
    }
    if (surplus_locked()) {
      ++idle_;
      bool needed = wake_.wait_for(lock, kSurplusKeepAlive,
                                   [&] { return stopping_ || !queue_.empty() || !surplus_locked(); });
      --idle_;
      if (needed) continue;
      // Leave the pool; whoever joins next (a later leaver or the destructor) joins us.
      Threads earlier;
      earlier.splice(earlier.end(), retired_);
      retired_.splice(retired_.end(), threads_, self);
      lock.unlock();
      for (auto& t : earlier) t.join();
      current_runtime = nullptr;
      return;
    }
    if (spinning_ < kMaxSpinning) {
      // Work tends to come in bursts: poll a little before going to sleep.
      ++spinning_;
      lock.unlock();
      spin_for_work();
      lock.lock();
      --spinning_;
      if (!queue_.empty()) continue;
    }
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || surplus_locked(); });
    --idle_;
  }
  current_runtime = nullptr;
}

Runtime::BlockingScope::BlockingScope(Runtime& rt)
    : rt_(current_runtime == &rt && !inside_blocking_scope ? &rt : nullptr) {
  if (!rt_) return;
  inside_blocking_scope = true;
  std::lock_guard lock(rt_->mutex_);
  ++rt_->blocked_;
  // Keep the number of running (unblocked) workers at the base count.
  if (rt_->threads_.size() - rt_->blocked_ < rt_->base_workers_) rt_->start_worker_locked();
}

Runtime::BlockingScope::~BlockingScope() {
  if (!rt_) return;
  inside_blocking_scope = false;
  bool surplus;
  {
    std::lock_guard lock(rt_->mutex_);
    --rt_->blocked_;
    surplus = rt_->surplus_locked() && rt_->idle_ > 0;
  }
  // Idle workers look again: one of them is no longer needed.
  if (surplus) rt_->wake_.notify_all();
}

}  // namespace shell
