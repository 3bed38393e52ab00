// The worker pool: where work runs, blocking in place, the pool shrinking back after
// blocking, yielding, and shutting down with work still queued.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "shell/runtime.hpp"
#include "support.hpp"

namespace {

using runtime_test::arrives;
using runtime_test::Countdown;
using runtime_test::kDeadline;
using runtime_test::Signal;
using shell::Runtime;
using shell::Task;

Task<> report_worker(std::promise<Runtime*>& out) {
  out.set_value(Runtime::current());
  co_return;
}

TEST(Runtime, TasksAndFunctionsRunOnItsWorkers) {
  Runtime rt(2);
  EXPECT_EQ(Runtime::current(), nullptr);
  std::promise<Runtime*> from_task;
  std::promise<Runtime*> from_function;
  auto task_runtime = from_task.get_future();
  auto function_runtime = from_function.get_future();
  rt.spawn(report_worker(from_task));
  rt.spawn([&] { from_function.set_value(Runtime::current()); });
  ASSERT_TRUE(arrives(task_runtime));
  ASSERT_TRUE(arrives(function_runtime));
  EXPECT_EQ(task_runtime.get(), &rt);
  EXPECT_EQ(function_runtime.get(), &rt);
}

TEST(Runtime, ABurstOfWorkSpreadsOverEveryWorker) {
  // Each job holds its worker until all of them run at once: that happens only if a burst
  // pushed in one go wakes every worker, not just the first one that was awake.
  Runtime rt(4);
  const int workers = static_cast<int>(rt.worker_count());
  for (int round = 0; round < 50; ++round) {
    Countdown running(workers);
    Countdown met(workers);
    std::atomic<int> missed{0};
    for (int i = 0; i < workers; ++i) {
      rt.spawn([&] {
        running.arrive();
        if (!running.reached()) missed.fetch_add(1);
        met.arrive();
      });
    }
    ASSERT_TRUE(met.reached());
    ASSERT_EQ(missed.load(), 0) << "round " << round;
  }
}

// An awaitable completed by a thread of its own, which hands the task back through schedule().
struct CompletedElsewhere {
  Runtime& rt;
  std::thread& completer;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The task may run on (and end) before the assignment: touch no member after it starts.
    std::thread& slot = completer;
    slot = std::thread([rt = &rt, h] { rt->schedule(h); });
  }
  void await_resume() const noexcept {}
};

Task<> resume_from_outside(Runtime& rt, std::thread& completer, std::promise<std::thread::id>& out) {
  co_await CompletedElsewhere{rt, completer};
  EXPECT_EQ(Runtime::current(), &rt);
  out.set_value(std::this_thread::get_id());
}

TEST(Runtime, ScheduleResumesATaskOnAWorker) {
  std::thread completer;
  std::promise<std::thread::id> out;
  auto resumed_on = out.get_future();
  {
    Runtime rt(2);
    rt.spawn(resume_from_outside(rt, completer, out));
    ASSERT_TRUE(arrives(resumed_on));
  }
  EXPECT_NE(resumed_on.get(), completer.get_id());
  completer.join();
}

Task<> spin_until(Runtime& rt, std::atomic<bool>& flag, std::promise<void>& done) {
  while (!flag.load()) co_await rt.yield();
  done.set_value();
}

TEST(Runtime, YieldLetsTheOtherTasksOfItsWorkerRun) {
  Runtime rt(1);
  std::atomic<bool> flag{false};
  std::promise<void> done;
  auto finished = done.get_future();
  rt.spawn(spin_until(rt, flag, done));
  rt.spawn([&] { flag.store(true); });
  EXPECT_TRUE(arrives(finished));
}

// Occupies every worker of `rt` with a task that blocks in place until `release` is raised.
Task<> block_until(Runtime& rt, Countdown& entered, const Signal& release, Countdown& left) {
  bool released = rt.block_in_place([&] {
    entered.arrive();
    return release.raised();
  });
  EXPECT_TRUE(released);
  left.arrive();
  co_return;
}

TEST(Runtime, TasksStillRunWhileEveryWorkerBlocksInPlace) {
  Runtime rt(3);
  const int workers = static_cast<int>(rt.worker_count());
  Countdown entered(workers);
  Countdown left(workers);
  Signal release;
  for (int i = 0; i < workers; ++i) rt.spawn(block_until(rt, entered, release, left));
  ASSERT_TRUE(entered.reached());

  std::promise<Runtime*> ran;
  auto ran_on = ran.get_future();
  rt.spawn([&] { ran.set_value(Runtime::current()); });
  const bool other_task_ran = arrives(ran_on);
  release.raise();
  ASSERT_TRUE(other_task_ran);
  EXPECT_EQ(ran_on.get(), &rt);
  EXPECT_TRUE(left.reached());
}

TEST(Runtime, BlockInPlaceReturnsTheValueOnAndOffAWorker) {
  Runtime rt(2);
  EXPECT_EQ(rt.block_in_place([] { return 7; }), 7);  // test thread: just runs it
  std::promise<int> out;
  auto value = out.get_future();
  rt.spawn([&] {
    // Nested blocking counts once: one extra worker, not two.
    out.set_value(rt.block_in_place([&] {
      return rt.block_in_place([&] { return static_cast<int>(rt.thread_count()); });
    }));
  });
  ASSERT_TRUE(arrives(value));
  EXPECT_EQ(value.get(), 3);
}

bool settles_to(Runtime& rt, std::size_t threads) {
  const auto give_up = std::chrono::steady_clock::now() + kDeadline;
  while (rt.thread_count() != threads) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Runtime, ExtraWorkersOfBlockingCallsRetireWhenNoLongerNeeded) {
  Runtime rt(2);
  const int workers = static_cast<int>(rt.worker_count());
  std::size_t most_threads = 0;
  for (int round = 0; round < 20; ++round) {
    Countdown entered(workers);
    Countdown left(workers);
    Signal release;
    for (int i = 0; i < workers; ++i) rt.spawn(block_until(rt, entered, release, left));
    ASSERT_TRUE(entered.reached());
    most_threads = std::max(most_threads, rt.thread_count());
    release.raise();
    ASSERT_TRUE(left.reached());
  }
  // Never more than one extra worker per blocked one, and back to the base once idle.
  EXPECT_LE(most_threads, 2u * workers);
  EXPECT_TRUE(settles_to(rt, workers)) << rt.thread_count() << " threads left";

  // Sequential blocking calls need at most one extra worker at a time.
  std::promise<std::size_t> out;
  auto most_sequential = out.get_future();
  rt.spawn([&] {
    std::size_t most = 0;
    for (int i = 0; i < 200; ++i) most = std::max(most, rt.block_in_place([&] { return rt.thread_count(); }));
    out.set_value(most);
  });
  ASSERT_TRUE(arrives(most_sequential));
  EXPECT_LE(most_sequential.get(), static_cast<std::size_t>(workers) + 1);
  EXPECT_TRUE(settles_to(rt, workers)) << rt.thread_count() << " threads left";
}

Task<> count_then_spawn(Runtime& rt, std::atomic<int>& count, int depth) {
  count.fetch_add(1);
  co_await rt.yield();
  if (depth > 0) Runtime::current()->spawn(count_then_spawn(rt, count, depth - 1));
}

Task<> lock_and_count(Runtime& rt, shell::AsyncMutex<int>& mutex, std::atomic<int>& count) {
  auto guard = co_await mutex.lock();
  co_await rt.yield();
  ++*guard;
  count.fetch_add(1);
}

TEST(Runtime, DestructionRunsAllQueuedWorkFirst) {
  std::atomic<int> count{0};
  shell::AsyncMutex<int> mutex(0);
  {
    Runtime rt(2);
    for (int i = 0; i < 1000; ++i) rt.spawn([&] { count.fetch_add(1); });
    for (int i = 0; i < 100; ++i) rt.spawn(count_then_spawn(rt, count, 9));  // 10 each
    for (int i = 0; i < 100; ++i) rt.spawn(lock_and_count(rt, mutex, count));
    // Blocked workers that queue more after a pause are waited for too.
    for (int i = 0; i < 4; ++i) {
      rt.spawn([&] {
        rt.block_in_place([] { std::this_thread::yield(); });
        for (int j = 0; j < 25; ++j) rt.spawn([&] { count.fetch_add(1); });
      });
    }
  }
  EXPECT_EQ(count.load(), 1000 + 100 * 10 + 100 + 4 * 25);
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, 100);
}

TEST(Runtime, DestructionEndsEvenWhileAnIdleWorkerIsStillPollingForWork) {
  // Right after a job, one worker polls the queue for a while before it sleeps; a runtime
  // destroyed then must still see every worker leave.
  for (int round = 0; round < 200; ++round) {
    auto ended = std::async(std::launch::async, [] {
      Runtime rt(3);
      std::promise<void> ran;
      auto done = ran.get_future();
      rt.spawn([&] { ran.set_value(); });
      done.wait();
    });
    ASSERT_TRUE(arrives(ended)) << "round " << round;
  }
}

}  // namespace
