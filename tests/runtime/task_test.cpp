// Tasks awaited inside tasks: values, move-only results, hand-over across threads,
// long loops of tasks that finish at once, and the fate of an escaping exception.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "shell/runtime.hpp"
#include "support.hpp"

namespace {

using runtime_test::arrives;
using runtime_test::Gate;
using runtime_test::run_here;
using shell::Runtime;
using shell::Task;

Task<int> number(int n) { co_return n; }

Task<std::unique_ptr<int>> boxed(int n) { co_return std::make_unique<int>(n); }

Task<std::string> describe(int a, int b) {
  int x = co_await number(a);
  auto y = co_await boxed(b);
  co_return std::to_string(x) + "+" + std::to_string(*y) + "=" + std::to_string(x + *y);
}

Task<std::pair<int, int>> braced() { co_return {1, 2}; }

Task<> collect(std::promise<std::string>& out) {
  std::string text = co_await describe(20, 22);
  auto [first, second] = co_await braced();
  text += " " + std::to_string(first) + "," + std::to_string(second);
  out.set_value(text);
}

TEST(Task, NestedTasksReturnTheirValuesOnAWorkerAndOffIt) {
  {
    std::promise<std::string> out;
    auto result = out.get_future();
    Runtime rt(2);
    rt.spawn(collect(out));
    ASSERT_TRUE(arrives(result));
    EXPECT_EQ(result.get(), "20+22=42 1,2");
  }
  {
    std::promise<std::string> out;
    auto result = out.get_future();
    run_here(collect(out));  // nothing suspends, so it is done when run_here returns
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(result.get(), "20+22=42 1,2");
  }
}

// Without a flat hand-over between caller and callee each await nests the stack once more,
// and a million of them overflow it.
Task<long long> sum_of_numbers(int count) {
  long long sum = 0;
  for (int i = 0; i < count; ++i) sum += co_await number(i);
  co_return sum;
}

Task<> sum_into(std::promise<long long>& out, int count) { out.set_value(co_await sum_of_numbers(count)); }

TEST(Task, MillionAwaitsOfFinishedTasksKeepTheStackFlat) {
  constexpr int kCount = 1'000'000;
  std::promise<long long> out;
  auto result = out.get_future();
  Runtime rt(1);
  rt.spawn(sum_into(out, kCount));
  ASSERT_TRUE(arrives(result));
  EXPECT_EQ(result.get(), static_cast<long long>(kCount) * (kCount - 1) / 2);
}

// The callee suspends and finishes on another thread; its caller must go on with the value,
// exactly once.
Task<int> after_gate(Gate& gate, int n) {
  co_await gate;
  co_return n * 2;
}

Task<> await_gated(Gate& gate, std::promise<int>& out, std::atomic<int>& resumed) {
  int v = co_await after_gate(gate, 21);
  resumed.fetch_add(1);
  out.set_value(v);
}

TEST(Task, CallerResumesWhenItsCalleeFinishesElsewhere) {
  Gate gate;
  std::promise<int> out;
  std::atomic<int> resumed{0};
  auto result = out.get_future();
  run_here(await_gated(gate, out, resumed));
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  std::thread opener([&] { gate.open(); });
  opener.join();
  ASSERT_TRUE(arrives(result));
  EXPECT_EQ(result.get(), 42);
  EXPECT_EQ(resumed.load(), 1);
}

// Callees that yield race their caller's suspension against their own end.
Task<int> yielding(Runtime& rt, int n) {
  co_await rt.yield();
  co_return n;
}

Task<> chain(Runtime& rt, std::atomic<long long>& total, runtime_test::Countdown& done) {
  long long sum = 0;
  for (int i = 0; i < 20; ++i) sum += co_await yielding(rt, i);
  total.fetch_add(sum);
  done.arrive();
}

TEST(Task, ManyCallersOfYieldingCalleesEachResumeOnce) {
  constexpr int kTasks = 2000;
  std::atomic<long long> total{0};
  runtime_test::Countdown done(kTasks);
  Runtime rt(4);
  for (int i = 0; i < kTasks; ++i) rt.spawn(chain(rt, total, done));
  ASSERT_TRUE(done.reached());
  EXPECT_EQ(total.load(), kTasks * 190LL);
}

Task<> throws() {
  throw std::runtime_error("a bug");
  co_return;
}

TEST(TaskDeathTest, ExceptionEscapingATaskStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Runtime rt(1);
        rt.spawn(throws());
      },
      "");
}

}  // namespace
