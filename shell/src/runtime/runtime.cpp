#include "shell/runtime.hpp"

#include "runtime/wake_flag.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <sched.h>

namespace shell {

namespace {

thread_local Runtime* current_runtime = nullptr;
// Set while the calling worker is inside block_in_place, so a nested call counts once.
thread_local bool inside_blocking_scope = false;

// How long an extra worker, no longer needed, waits for work before it leaves the pool.
// Long enough that a burst of blocking calls reuses the same threads.
constexpr std::chrono::milliseconds kSurplusKeepAlive{250};

// How long an idle worker polls the queue before it sleeps, and how many poll at once.
constexpr auto kIdleSpin = std::chrono::microseconds(50);
constexpr unsigned kMaxSpinning = 1;

}  // namespace

Runtime* Runtime::current() noexcept { return current_runtime; }

Runtime::Worker::Worker() : wake(std::make_unique<detail::WakeFlag>()) {}
Runtime::Worker::~Worker() = default;

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  base_workers_ = workers;
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < workers; ++i) start_worker_locked();
}

Runtime::~Runtime() {
  // A worker cannot wait for the work it is part of.
  if (current_runtime == this) std::terminate();
  std::vector<Worker*> sleepers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    sleepers = pick_all_sleepers_locked();
  }
  for (Worker* w : sleepers) release(w);
  // Workers leave once nothing is queued or running. A worker that blocks meanwhile may
  // still start another one, so join until none is left.
  for (;;) {
    Workers leaving;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty() && retired_.empty()) break;
      leaving.splice(leaving.end(), threads_);
      leaving.splice(leaving.end(), retired_);
    }
    join_and_free(leaving);
  }
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void Runtime::start_worker_locked() {
  auto self = threads_.emplace(threads_.end());
  // The worker takes the mutex (held by our caller) before it looks at `self`.
  self->thread = std::thread([this, self] { worker_loop(self); });
}

void Runtime::join_and_free(Workers& workers) {
  for (auto& w : workers) {
    w.thread.join();
    // A waker may still be inside raise() on this worker's flag.
    while (w.releasing.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  workers.clear();
}

bool Runtime::surplus_locked() const noexcept {
  return !stopping_ && threads_.size() - blocked_ > base_workers_;
}

bool Runtime::quiescent_locked() const noexcept { return queue_.empty() && busy_ == 0; }

bool Runtime::wanted_wake_locked() const noexcept {
  // Spinning workers and workers already woken each take one job without further help.
  return !sleepers_.empty() && spinning_ + waking_ < queue_.size();
}

Runtime::Worker* Runtime::pick_sleeper_locked() noexcept {
  if (sleepers_.empty()) return nullptr;
  Worker* w = sleepers_.back();
  sleepers_.pop_back();
  w->asleep = false;
  w->releasing.fetch_add(1, std::memory_order_relaxed);
  ++waking_;
  return w;
}

std::vector<Runtime::Worker*> Runtime::pick_all_sleepers_locked() {
  std::vector<Worker*> out;
  while (Worker* w = pick_sleeper_locked()) out.push_back(w);
  return out;
}

void Runtime::release(Worker* worker) noexcept {
  if (!worker) return;
  worker->wake->raise();
  worker->releasing.fetch_sub(1, std::memory_order_release);
}

bool Runtime::sleep(std::unique_lock<std::mutex>& lock, Worker& self, const std::chrono::milliseconds* timeout) {
  self.asleep = true;
  sleepers_.push_back(&self);
  lock.unlock();
  bool woken = self.wake->wait(timeout);
  lock.lock();
  if (!woken) {
    if (self.asleep) {
      std::erase(sleepers_, &self);
      self.asleep = false;
      return false;
    }
    // Picked just as the wait ran out: the token is on its way; take it.
    lock.unlock();
    self.wake->wait(nullptr);
    lock.lock();
  }
  --waking_;
  return true;
}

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
  if (current_runtime != this) job.pushed_on = sched_getcpu();
  Worker* picked = nullptr;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    if (wanted_wake_locked()) picked = pick_sleeper_locked();
  }
  // Released after unlocking, so the woken worker does not wait for our mutex. The job may
  // run, and the runtime be destroyed, before release returns: the worker is freed only once
  // its `releasing` count is back to zero.
  release(picked);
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

void Runtime::worker_loop(Workers::iterator self) {
  current_runtime = this;
  std::unique_lock lock(mutex_);
  Worker& me = *self;
  // Whether the last job ran on the processor of the thread outside the pool that queued it:
  // that thread, if it waits for the job's result, is woken there, so polling would only hold
  // it off.
  bool beside_pusher = false;
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      ++busy_;
      // More work than hands: wake a sleeping worker for it (a burst may have been pushed
      // while the only ones awake were spinning).
      Worker* peer = wanted_wake_locked() ? pick_sleeper_locked() : nullptr;
      lock.unlock();
      release(peer);
      if (job.coroutine) {
        job.coroutine.resume();
      } else {
        job.function();
      }
      beside_pusher = job.pushed_on >= 0 && job.pushed_on == sched_getcpu();
      job = Job{};  // a function's captures go before the worker counts as done
      lock.lock();
      --busy_;
      if (stopping_ && quiescent_locked()) {
        auto sleepers = pick_all_sleepers_locked();
        lock.unlock();
        for (Worker* w : sleepers) release(w);
        lock.lock();
      }
      continue;
    }
    if (stopping_) {
      if (busy_ == 0) break;
      // A running job may still queue more; stay until everything has run.
      sleep(lock, me, nullptr);
      continue;
    }
    if (surplus_locked()) {
      const bool woken = sleep(lock, me, &kSurplusKeepAlive);
      if (woken || stopping_ || !queue_.empty() || !surplus_locked()) continue;
      // Leave the pool; whoever joins next (a later leaver or the destructor) joins us.
      Workers earlier;
      earlier.splice(earlier.end(), retired_);
      retired_.splice(retired_.end(), threads_, self);
      lock.unlock();
      join_and_free(earlier);
      current_runtime = nullptr;
      return;
    }
    const bool may_poll = !std::exchange(beside_pusher, false);
    if (spinning_ < kMaxSpinning && may_poll) {
      // Work tends to come in bursts: poll a little before going to sleep.
      ++spinning_;
      lock.unlock();
      spin_for_work();
      lock.lock();
      --spinning_;
      // The pool may have started stopping or shrinking meanwhile, without waking us.
      if (!queue_.empty() || stopping_ || surplus_locked()) continue;
    }
    sleep(lock, me, nullptr);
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
  std::vector<Worker*> sleepers;
  {
    std::lock_guard lock(rt_->mutex_);
    --rt_->blocked_;
    // Idle workers look again: one of them is no longer needed.
    if (rt_->surplus_locked()) sleepers = rt_->pick_all_sleepers_locked();
  }
  for (Worker* w : sleepers) release(w);
}

}  // namespace shell
