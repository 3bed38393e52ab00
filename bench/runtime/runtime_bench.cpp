// The runtime against plain threads, measured in the same run and reported as ratios:
//   spawn_to_run: from spawning a task to its first line running on an idle worker,
//                 against handing a function to a waiting std::thread through a condition
//                 variable (goal: ratio <= 2), for work in a burst (/0) and after a quiet
//                 millisecond in which every worker went to sleep (/1000);
//   lock_unlock:  an uncontended AsyncMutex lock and unlock inside a task, against
//                 std::mutex lock and unlock (goal: ratio <= 3).
// Each iteration takes one sample of the runtime and one of its floor, so that both see the
// same machine; the ratio is that of the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

void report(benchmark::State& state, const std::vector<double>& subject_ns, const std::vector<double>& floor_ns,
            double goal) {
  const double subject = median(subject_ns);
  const double floor = median(floor_ns);
  state.counters["runtime_ns"] = subject;
  state.counters["floor_ns"] = floor;
  state.counters["ratio"] = floor > 0 ? subject / floor : 0;
  state.counters["goal"] = goal;
}

// A thread that runs the functions handed to it, waiting on a condition variable between them.
class FloorThread {
 public:
  FloorThread() : thread_([this] { run(); }) {}
  ~FloorThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void hand(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(fn);
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || job_; });
      if (!job_) return;
      auto fn = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> job_;
  bool stopping_ = false;
  std::thread thread_;
};

// Where a job notes the moment it started; the benchmark thread spins until it is set.
struct Arrival {
  std::atomic<bool> ran{false};
  Clock::time_point at;
  void mark() {
    at = Clock::now();
    ran.store(true, std::memory_order_release);
  }
  double ns_since(Clock::time_point start) {
    while (!ran.load(std::memory_order_acquire)) {
    }
    ran.store(false, std::memory_order_relaxed);
    return std::chrono::duration<double, std::nano>(at - start).count();
  }
};

shell::Task<> mark_arrival(Arrival& arrival) {
  arrival.mark();
  co_return;
}

// Argument: microseconds of quiet before each sample. 0 measures work arriving in a burst;
// a longer pause lets every worker fall asleep first, as after the user was idle.
void spawn_to_run(benchmark::State& state) {
  const auto quiet = std::chrono::microseconds(state.range(0));
  shell::Runtime runtime;
  FloorThread floor_thread;
  Arrival arrival;
  std::vector<double> subject_ns;
  std::vector<double> floor_ns;
  for (auto _ : state) {
    if (quiet.count() > 0) std::this_thread::sleep_for(quiet);
    auto start = Clock::now();
    runtime.spawn(mark_arrival(arrival));
    const double subject = arrival.ns_since(start);
    subject_ns.push_back(subject);
    state.SetIterationTime(subject * 1e-9);

    if (quiet.count() > 0) std::this_thread::sleep_for(quiet);
    start = Clock::now();
    floor_thread.hand([&arrival] { arrival.mark(); });
    floor_ns.push_back(arrival.ns_since(start));
  }
  report(state, subject_ns, floor_ns, 2);
}

constexpr int kLocksPerSample = 1000;

shell::Task<> lock_many(shell::AsyncMutex<long>& mutex, std::promise<double>& out) {
  auto start = Clock::now();
  for (int i = 0; i < kLocksPerSample; ++i) {
    auto guard = co_await mutex.lock();
    benchmark::DoNotOptimize(++*guard);
  }
  out.set_value(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kLocksPerSample);
}

void lock_unlock(benchmark::State& state) {
  shell::Runtime runtime;
  shell::AsyncMutex<long> async_mutex(0);
  std::mutex plain_mutex;
  long plain_value = 0;
  std::vector<double> subject_ns;
  std::vector<double> floor_ns;
  for (auto _ : state) {
    std::promise<double> out;
    auto sample = out.get_future();
    runtime.spawn(lock_many(async_mutex, out));
    const double subject = sample.get();
    subject_ns.push_back(subject);
    state.SetIterationTime(subject * kLocksPerSample * 1e-9);  // an iteration is one batch

    auto start = Clock::now();
    for (int i = 0; i < kLocksPerSample; ++i) {
      std::lock_guard lock(plain_mutex);
      benchmark::DoNotOptimize(++plain_value);
    }
    floor_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kLocksPerSample);
  }
  report(state, subject_ns, floor_ns, 3);
}

BENCHMARK(spawn_to_run)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(lock_unlock)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
