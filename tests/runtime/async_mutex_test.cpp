// AsyncMutex: waiting without a worker, hand-over in arrival order, try_lock never waiting
// and never passing a waiter, and a heavily contended counter.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <future>
#include <numeric>
#include <vector>

#include "shell/runtime.hpp"
#include "support.hpp"

namespace {

using runtime_test::arrives;
using runtime_test::Countdown;
using runtime_test::Gate;
using runtime_test::run_here;
using shell::AsyncMutex;
using shell::Runtime;
using shell::Task;

// Runs try_lock on a thread of its own so that a try_lock that waits fails the test
// instead of hanging it.
bool try_lock_elsewhere(AsyncMutex<int>& mutex) {
  auto attempt = std::async(std::launch::async, [&] { return mutex.try_lock().has_value(); });
  if (!arrives(attempt)) {
    ADD_FAILURE() << "try_lock waited";
    std::terminate();  // the attempt still references the mutex
  }
  return attempt.get();
}

Task<> add_one(AsyncMutex<int>& mutex, Countdown& arrived, Countdown& done) {
  arrived.arrive();
  auto guard = co_await mutex.lock();
  ++*guard;
  guard.unlock();
  done.arrive();
}

TEST(AsyncMutex, WaitersHoldNoWorker) {
  Runtime rt(4);
  AsyncMutex<int> mutex(0);
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());

  // Twice as many waiters as workers: if waiting held a worker, the last ones would never
  // even start, and neither would the probe.
  const int waiters = 2 * static_cast<int>(rt.worker_count());
  Countdown arrived(waiters);
  Countdown done(waiters);
  for (int i = 0; i < waiters; ++i) rt.spawn(add_one(mutex, arrived, done));
  const bool all_arrived = arrived.reached();

  std::promise<void> probe;
  auto probe_ran = probe.get_future();
  rt.spawn([&] { probe.set_value(); });
  const bool other_task_ran = arrives(probe_ran);
  const int value_while_held = **held;
  held.reset();

  EXPECT_TRUE(all_arrived);
  EXPECT_TRUE(other_task_ran);
  EXPECT_EQ(value_while_held, 0);
  ASSERT_TRUE(done.reached());
  auto after = mutex.try_lock();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(**after, waiters);
}

Task<> record_turn(Runtime* rt, AsyncMutex<std::vector<int>>& mutex, int id, Countdown& done) {
  auto guard = co_await mutex.lock();
  if (rt) co_await rt->yield();  // hold the value for a while; others queue meanwhile
  guard->push_back(id);
  guard.unlock();
  done.arrive();
}

std::vector<int> turns_taken(Runtime* rt, int waiters) {
  AsyncMutex<std::vector<int>> mutex;
  Countdown done(waiters);
  auto held = mutex.try_lock();
  EXPECT_TRUE(held.has_value());
  // Each waiter runs up to its lock() before the next one starts: the arrival order is 0, 1, ...
  auto enqueue_all = [&] {
    for (int id = 0; id < waiters; ++id) run_here(record_turn(rt, mutex, id, done));
  };
  if (rt) {
    std::promise<void> queued;
    auto all_queued = queued.get_future();
    rt->spawn([&] {
      enqueue_all();
      queued.set_value();
    });
    EXPECT_TRUE(arrives(all_queued));
  } else {
    enqueue_all();
  }
  held.reset();
  EXPECT_TRUE(done.reached());
  auto guard = mutex.try_lock();
  return guard ? **guard : std::vector<int>{};
}

TEST(AsyncMutex, HandsTheValueOverInArrivalOrder) {
  constexpr int kWaiters = 100;
  std::vector<int> expected(kWaiters);
  std::iota(expected.begin(), expected.end(), 0);
  // Waiters that queued on a worker are resumed on the runtime, across its workers.
  Runtime rt(4);
  EXPECT_EQ(turns_taken(&rt, kWaiters), expected);
  // Waiters that queued off any worker are resumed inside the unlock.
  EXPECT_EQ(turns_taken(nullptr, kWaiters), expected);
}

Task<> hold_at_gate(AsyncMutex<int>& mutex, Gate& gate, runtime_test::Signal& holding) {
  auto guard = co_await mutex.lock();
  holding.raise();
  co_await gate;
  ++*guard;
}

TEST(AsyncMutex, TryLockNeverWaitsAndNeverPassesAWaiter) {
  // The waiter queues off any worker (resumed inside the unlock) or on one (resumed later,
  // through the runtime: the value must be its own from the unlock on, not up for grabs).
  for (const bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "waiter on a worker" : "waiter off any worker");
    Runtime rt(2);
    AsyncMutex<int> mutex(0);
    Gate gate;
    runtime_test::Signal holding;

    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(try_lock_elsewhere(mutex)) << "held by a guard";

    if (on_worker) {
      std::promise<void> queued;
      auto waiting = queued.get_future();
      rt.spawn([&] {
        run_here(hold_at_gate(mutex, gate, holding));
        queued.set_value();
      });
      ASSERT_TRUE(arrives(waiting));
    } else {
      run_here(hold_at_gate(mutex, gate, holding));
    }
    EXPECT_FALSE(try_lock_elsewhere(mutex)) << "held, with a waiter";
    held.reset();  // hands the value to the waiter
    EXPECT_FALSE(mutex.try_lock().has_value()) << "handed over to the waiter";
    ASSERT_TRUE(holding.raised());
    EXPECT_FALSE(try_lock_elsewhere(mutex)) << "held by the waiter";

    gate.open();
    // The waiter may finish on a worker after open() returns: wait for it to let go.
    auto free_again = [&mutex] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (;;) {
        auto guard = mutex.try_lock();
        if (guard || std::chrono::steady_clock::now() >= deadline) return guard;
        std::this_thread::yield();
      }
    }();
    ASSERT_TRUE(free_again.has_value());
    EXPECT_EQ(**free_again, 1);
  }
}

Task<> increment_contended(Runtime& rt, AsyncMutex<long>& mutex, int i, Countdown& done) {
  if (i % 10 == 0) {
    // Some try first and wait only when that fails, racing the hand-overs.
    auto guard = mutex.try_lock();
    if (!guard) guard.emplace(co_await mutex.lock());
    ++**guard;
  } else {
    auto guard = co_await mutex.lock();
    long seen = *guard;
    if (i % 3 == 0) co_await rt.yield();  // a holder that suspends: the others pile up
    *guard = seen + 1;
  }
  done.arrive();
}

TEST(AsyncMutex, TenThousandContendingTasksAllCountOnce) {
  constexpr int kTasks = 10'000;
  Runtime rt(4);
  AsyncMutex<long> mutex(0);
  Countdown done(kTasks);
  for (int i = 0; i < kTasks; ++i) rt.spawn(increment_contended(rt, mutex, i, done));
  ASSERT_TRUE(done.reached());
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, kTasks);
}

}  // namespace
