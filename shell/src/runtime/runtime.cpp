#include "shell/runtime.hpp"

#include <algorithm>

namespace shell {

namespace {
thread_local Runtime* current_runtime = nullptr;
}

Runtime* Runtime::current() noexcept { return current_runtime; }

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  base_workers_ = workers;
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < workers; ++i) start_worker_locked();
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Workers started while we join (a blocking task growing the pool) are joined too.
  for (;;) {
    std::thread t;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) break;
      t = std::move(threads_.back());
      threads_.pop_back();
    }
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void Runtime::start_worker_locked() {
  threads_.emplace_back([this] { worker_loop(); });
}

void Runtime::spawn(Task<> task) {
  auto h = task.release();
  h.promise().detached = true;
  push(Job{h, {}});
}

void Runtime::spawn(std::function<void()> fn) { push(Job{{}, std::move(fn)}); }

void Runtime::schedule(std::coroutine_handle<> h) { push(Job{h, {}}); }

void Runtime::push(Job job) {
  bool notify;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    notify = idle_ > 0;
  }
  if (notify) wake_.notify_one();
}

void Runtime::worker_loop() {
  current_runtime = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (job.coroutine) {
      job.coroutine.resume();
    } else {
      job.function();
    }
    lock.lock();
  }
  current_runtime = nullptr;
}

Runtime::BlockingScope::BlockingScope(Runtime& rt) : rt_(current_runtime == &rt ? &rt : nullptr) {
  if (!rt_) return;
  std::lock_guard lock(rt_->mutex_);
  ++rt_->blocked_;
  // Keep the number of running (unblocked) workers at the base count.
  unsigned total = static_cast<unsigned>(rt_->threads_.size());
  if (!rt_->stopping_ && total - rt_->blocked_ < rt_->base_workers_) rt_->start_worker_locked();
}

Runtime::BlockingScope::~BlockingScope() {
  if (!rt_) return;
  std::lock_guard lock(rt_->mutex_);
  --rt_->blocked_;
}

}  // namespace shell
