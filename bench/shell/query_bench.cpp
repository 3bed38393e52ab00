// Round trip of a query from a worker thread to the main thread and back, against the floor of
// handing a function to a waiting thread and waiting for its answer.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "running_app.hpp"

namespace {

void BM_QueryRoundTrip(benchmark::State& state) {
  shell::testing::RunningApp app;
  shell::Window main = app.window("main");
  for (auto _ : state) {
    auto visible = main.is_visible();
    benchmark::DoNotOptimize(visible.ok());
  }
}
BENCHMARK(BM_QueryRoundTrip)->UseRealTime();

// The floor: a thread waiting on a condition variable runs a function and fulfils a promise.
void BM_FloorHandOffAndWait(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  std::function<void()> job;
  bool stop = false;
  std::thread runner([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return stop || job; });
      if (stop) return;
      auto j = std::move(job);
      job = nullptr;
      lock.unlock();
      j();
      lock.lock();
    }
  });
  for (auto _ : state) {
    std::promise<bool> p;
    auto f = p.get_future();
    {
      std::lock_guard lock(m);
      job = [&p] { p.set_value(true); };
    }
    cv.notify_one();
    benchmark::DoNotOptimize(f.get());
  }
  {
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_one();
  runner.join();
}
BENCHMARK(BM_FloorHandOffAndWait)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
