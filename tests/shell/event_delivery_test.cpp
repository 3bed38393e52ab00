// Events on their way to the pages: what one main-thread turn emits reaches each page in one
// hand-over, in order, each event once; answers to many calls at once each arrive once.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "running_app.hpp"

namespace shell {
namespace {

using testing::RunningApp;

AppContext two_windows() {
  AppContext context = testing::small_context();
  WindowConfig tray;
  tray.options.label = "tray";
  tray.options.width = 300;
  tray.options.height = 400;
  context.config.windows.push_back(tray);
  return context;
}

TEST(EventDelivery, TenThousandEmitsReachBothPagesInOrderOnceInFewHandOvers) {
  RunningApp app(Builder(), two_windows());
  app.backend->listen("main", "tick", 1);
  app.backend->listen("tray", "tick", 2);
  app.backend->listen("main", "other", 3);
  constexpr int kEmits = 10000;
  // Emitted from this thread, so the main thread takes them in turns of whatever has queued.
  for (int i = 0; i < kEmits; ++i) {
    ASSERT_TRUE(app.app.emit("tick", std::to_string(i)).ok());
    if (i % 1000 == 0) {
      ASSERT_TRUE(app.app.emit("other", "\"between\"").ok());
    }
  }
  app.backend->sync();
  for (const auto& [label, handler] : {std::pair{"main", 1u}, std::pair{"tray", 2u}}) {
    auto heard = app.backend->events(label, "tick");
    ASSERT_EQ(heard.size(), static_cast<size_t>(kEmits)) << label;
    std::set<uint64_t> batches;
    for (int i = 0; i < kEmits; ++i) {
      ASSERT_EQ(heard[i].payload, std::to_string(i)) << label;
      EXPECT_EQ(heard[i].id, handler);
      batches.insert(heard[i].batch);
    }
    // Hand-overs go by turns, not by events.
    EXPECT_EQ(batches.count(0), 0u) << label << ": delivered one by one";
    EXPECT_LT(batches.size(), static_cast<size_t>(kEmits / 10)) << label;
  }
  // The other event keeps its place among the ticks on the page that listens for it.
  auto log = app.backend->page_log("main");
  int ticks_before = -1;
  int others = 0;
  for (const auto& r : log) {
    if (r.kind != headless::PageRecord::Kind::Event) continue;
    if (r.name == "tick") ++ticks_before;
    if (r.name == "other") {
      EXPECT_EQ(ticks_before + 1, others * 1000 + 1) << "\"other\" number " << others;
      ++others;
    }
  }
  EXPECT_EQ(others, kEmits / 1000);
  EXPECT_TRUE(app.backend->events("tray", "other").empty());
}

TEST(EventDelivery, EventsEmittedBeforeAnAnswerReachThePageBeforeIt) {
  Builder builder;
  builder.invoke_handler([](App& app, Invoke& call) {
    // Emitted and answered in one main-thread turn.
    (void)app.emit("done", "\"" + call.command + "\"");
    call.resolver.resolve(call.command);
    return true;
  });
  RunningApp app(std::move(builder), two_windows());
  app.backend->listen("main", "done", 7);
  auto answer = app.backend->invoke_and_wait("main", "first", nlohmann::json::object());
  ASSERT_TRUE(answer.ok);
  auto log = app.backend->page_log("main");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].kind, headless::PageRecord::Kind::Event);
  EXPECT_EQ(log[log.size() - 2].payload, "\"first\"");
  EXPECT_EQ(log.back().kind, headless::PageRecord::Kind::Answer);
}

TEST(EventDelivery, TenThousandConcurrentCallsEachGetTheirOneAnswer) {
  Builder builder;
  builder.invoke_handler([](App& app, Invoke& call) {
    // Half answer on a worker, half on the main thread, as commands do.
    const auto* body = std::get_if<nlohmann::json>(&call.body);
    const int n = body ? body->value("n", -1) : -1;
    if (n % 2 == 0) {
      app.runtime().spawn([resolver = call.resolver, n] { resolver.resolve(n); });
    } else {
      call.resolver.resolve(n);
    }
    return true;
  });
  RunningApp app(std::move(builder), two_windows());
  constexpr int kCalls = 10000;
  std::vector<std::future<headless::Answer>> answers;
  answers.reserve(kCalls);
  // From several threads at once, as pages of two windows would.
  std::vector<std::thread> callers;
  std::mutex answers_mutex;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int n = t; n < kCalls; n += 4) {
        auto f = app.backend->invoke(n % 8 < 4 ? "main" : "tray", "count", nlohmann::json{{"n", n}});
        std::lock_guard lock(answers_mutex);
        answers.push_back(std::move(f));
      }
    });
  }
  for (auto& c : callers) c.join();
  std::multiset<int> got;
  for (auto& f : answers) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto a = f.get();
    ASSERT_TRUE(a.ok) << a.value;
    got.insert(a.value.get<int>());
  }
  ASSERT_EQ(got.size(), static_cast<size_t>(kCalls));
  for (int n = 0; n < kCalls; ++n) EXPECT_EQ(got.count(n), 1u) << n;
  // Each page got exactly the answers of its own calls, once.
  size_t answered = 0;
  for (const char* label : {"main", "tray"}) {
    for (const auto& r : app.backend->page_log(label)) answered += r.kind == headless::PageRecord::Kind::Answer;
  }
  EXPECT_EQ(answered, static_cast<size_t>(kCalls));
}

}  // namespace
}  // namespace shell
