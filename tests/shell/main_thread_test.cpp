// The main-thread model: what runs at once, what is queued, what waits, in which order.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "running_app.hpp"

namespace shell {
namespace {

using headless::PageRecord;
using testing::RunningApp;

std::vector<std::string> scripts(const std::vector<PageRecord>& log) {
  std::vector<std::string> out;
  for (const auto& r : log) {
    if (r.kind == PageRecord::Kind::Eval) out.push_back(r.payload);
  }
  return out;
}

TEST(MainThread, ActionsQueuedByOneThreadRunInOrder) {
  RunningApp app;
  Window main = app.window("main");
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(main.eval("step(" + std::to_string(i) + ")").ok());
  });
  worker.join();
  app.backend->sync();
  auto seen = scripts(app.backend->page_log("main"));
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], "step(" + std::to_string(i) + ")");
}

TEST(MainThread, QueryFromWorkerSeesTheActionsItQueuedBefore) {
  RunningApp app;
  Window main = app.window("main");
  std::thread worker([&] {
    ASSERT_TRUE(main.hide().ok());
    EXPECT_FALSE(main.is_visible().value());
    ASSERT_TRUE(main.show().ok());
    EXPECT_TRUE(main.is_visible().value());
  });
  worker.join();
}

TEST(MainThread, MoveTakesEffectAfterTheWorkAtHand) {
  RunningApp app;
  Window main = app.window("main");
  PhysicalPosition before = main.outer_position().value();
  PhysicalPosition seen_inside{-1, -1};
  app.backend->on_main([&] {
    ASSERT_TRUE(main.set_position({100, 200}).ok());
    ASSERT_TRUE(main.set_position({300, 400}).ok());
    seen_inside = main.outer_position().value();  // asked in the same turn: the old place
  });
  EXPECT_EQ(seen_inside, before);
  EXPECT_EQ(main.outer_position().value(), (PhysicalPosition{300, 400}));  // the last one stays
  auto moves = app.backend->window("main")->moves;
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves.back(), (PhysicalPosition{300, 400}));
}

TEST(MainThread, OnTheMainThreadAnActionRunsAtOnce) {
  RunningApp app;
  Window main = app.window("main");
  bool visible_after_hide = true;
  app.backend->on_main([&] {
    ASSERT_TRUE(main.hide().ok());
    visible_after_hide = main.is_visible().value();
  });
  EXPECT_FALSE(visible_after_hide);
}

TEST(MainThread, FocusActsOnlyOnAVisibleWindowThatIsNotMinimized) {
  RunningApp app;
  Window main = app.window("main");
  ASSERT_TRUE(main.hide().ok());
  ASSERT_TRUE(main.set_focus().ok());
  app.backend->sync();
  EXPECT_FALSE(app.backend->window("main")->focused);
  ASSERT_TRUE(main.show().ok());
  ASSERT_TRUE(main.minimize().ok());
  ASSERT_TRUE(main.set_focus().ok());
  app.backend->sync();
  EXPECT_FALSE(app.backend->window("main")->focused);
  ASSERT_TRUE(main.unminimize().ok());
  ASSERT_TRUE(main.set_focus().ok());
  app.backend->sync();
  EXPECT_TRUE(app.backend->window("main")->focused);
}

TEST(MainThread, AfterTheLoopHasEndedActionsAndQueriesFail) {
  RunningApp app;
  Window main = app.window("main");
  ASSERT_EQ(app.stop().value(), 0);
  const std::string expected = "runtime error: failed to send message to the webview";
  std::thread worker([&] {
    EXPECT_EQ(main.hide().error(), expected);
    EXPECT_EQ(main.eval("x").error(), expected);
    EXPECT_EQ(main.emit("navigate-to", "\"/\"").error(), expected);
    EXPECT_EQ(main.is_visible().error(), expected);
  });
  worker.join();
}

TEST(MainThread, ExitCodeComesBackFromRun) {
  RunningApp app;
  std::thread([&] { app.app.exit(7); }).join();
  EXPECT_EQ(app.stop().value(), 7);
}

TEST(Windows, CloseRequestClosesUnlessAHandlerCancelsIt) {
  Builder builder;
  builder.on_window_event([](const Window& w, const WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested && w.label() == "keep") {
      (void)w.hide();
      e.prevent_close();
    }
  });
  RunningApp app(std::move(builder));
  WindowOptions keep;
  keep.label = "keep";
  WindowOptions gone;
  gone.label = "gone";
  ASSERT_TRUE(app.app.create_window(keep).ok());
  ASSERT_TRUE(app.app.create_window(gone).ok());
  app.backend->send_window_event("keep", WindowEvent::close_requested());
  app.backend->send_window_event("gone", WindowEvent::close_requested());
  app.backend->sync();
  ASSERT_TRUE(app.backend->window("keep"));
  EXPECT_FALSE(app.backend->window("keep")->visible);
  EXPECT_FALSE(app.backend->window("gone"));
  EXPECT_FALSE(app.app.get_window("gone"));
}

TEST(Windows, PagesResolveAgainstTheFrontendUrl) {
  RunningApp app;
  EXPECT_EQ(app.backend->window("main")->url, "https://app.example.org/");
  WindowOptions tray;
  tray.label = "tray";
  tray.url = "/acme/tray";
  ASSERT_TRUE(app.app.create_window(tray).ok());
  EXPECT_EQ(app.backend->window("tray")->url, "https://app.example.org/acme/tray");
  EXPECT_FALSE(app.app.create_window(tray).ok());  // labels are unique
}

TEST(Windows, OwnHandlersHearOnlyTheirWindow) {
  RunningApp app;
  WindowOptions second;
  second.label = "second";
  ASSERT_TRUE(app.app.create_window(second).ok());
  std::atomic<int> focus_lost{0};
  app.window("main").on_window_event([&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::Focused && !e.focused) ++focus_lost;
  });
  app.backend->send_window_event("second", WindowEvent::focus_changed(false));
  app.backend->send_window_event("main", WindowEvent::focus_changed(true));
  app.backend->send_window_event("main", WindowEvent::focus_changed(false));
  app.backend->sync();
  EXPECT_EQ(focus_lost.load(), 1);
}

TEST(Events, ReachSubscribedPagesOfEveryWindowAndListenersOnTheEmittingThread) {
  RunningApp app;
  WindowOptions second;
  second.label = "second";
  ASSERT_TRUE(app.app.create_window(second).ok());
  app.backend->listen("main", "ping", 11);
  app.backend->listen("second", "ping", 22);
  app.backend->listen("second", "other", 33);
  std::thread::id listener_thread;
  std::string listener_payload;
  app.app.listen_any("ping", [&](const Event& e) {
    listener_thread = std::this_thread::get_id();
    listener_payload = e.payload;
  });
  std::thread::id emitter;
  std::thread worker([&] {
    emitter = std::this_thread::get_id();
    ASSERT_TRUE(app.window("second").emit("ping", "{\"n\":1}").ok());
  });
  worker.join();
  app.backend->sync();
  EXPECT_EQ(listener_thread, emitter);
  EXPECT_EQ(listener_payload, "{\"n\":1}");
  auto main_events = app.backend->events("main", "ping");
  auto second_events = app.backend->events("second", "ping");
  ASSERT_EQ(main_events.size(), 1u);
  ASSERT_EQ(second_events.size(), 1u);
  EXPECT_EQ(main_events[0].id, 11u);
  EXPECT_EQ(main_events[0].payload, "{\"n\":1}");
  EXPECT_TRUE(app.backend->events("second", "other").empty());
}

}  // namespace
}  // namespace shell
