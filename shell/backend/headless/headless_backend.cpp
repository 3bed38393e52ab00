/*
 * Stands in for a window system with no screen: every window, page log, tray icon, popup and
 * chosen menu item is a record in one State, shared through a shared_ptr by the backend and the
 * HeadlessWindow and HeadlessTrayIcon handles it hands out, and guarded by a single mutex. run()
 * is the event loop: each turn it runs the host's queued work, then takes one closure from the
 * inbox, sleeping on the condition variable while the inbox is empty. Other threads feed that
 * inbox through push, on_main, invoke and send_*, and read results back as copies through window,
 * page_log, trays and popups. init must come before run, since run calls the host it stores.
 */
#include "shell/headless.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace shell::headless {

// Every access in this file holds mutex; cv wakes run() for new inbox work or quit, and wakes
// wait_until_ready once ready turns true.
struct HeadlessBackend::State {
  mutable std::mutex mutex;
  std::condition_variable cv;
  // Set by push, wake and create_window; run clears it after each wait, so one wake-up is spent
  // once.
  bool woken = false;
  bool quit = false;
  // Set when run leaves its loop; wait_until_ready reports false from then on.
  bool ended = false;
  // Turns true once the loop has started and start_waits is back at zero, or when run ends, so
  // waiters never hang on a finished loop.
  bool ready = false;
  int start_waits = 0;  // work of the start that waits for a page to start
  std::deque<std::function<void()>> inbox;  // what the window system and the pages send

  BackendHost* host = nullptr;
  // By default one 1920x1080 monitor at the origin with scale 1, and index 0 as primary.
  std::vector<Monitor> monitors{Monitor{"HEADLESS-1", {1920, 1080}, {0, 0}, {{0, 0}, {1920, 1080}}, 1.0}};
  // An index into monitors that set_monitors does not check; every reader tests it against
  // monitors.size() first.
  std::optional<size_t> primary = 0;
  std::optional<std::string> tray_failure;
  // Keyed by window label; create_window returns the stored text as its error.
  std::map<std::string, std::string> window_failures;
  std::map<std::string, bool> monitor_unknown;
  std::optional<PhysicalPosition> cursor;
  bool dark = false;
  bool devtools = false;
  // start_dragging succeeds only for labels mapped to true here.
  std::map<std::string, bool> pointer_held;
  std::vector<PopupRecord> popups;
  std::vector<std::string> predefined_chosen;

  std::map<std::string, WindowRecord> windows;
  // Keyed by window label, or by a child web view's label for deliveries addressed to it; closing
  // a window leaves its log in place.
  std::map<std::string, std::vector<PageRecord>> logs;
  std::vector<TrayRecord> trays;  // in the order made
  // Pre-incremented, so the first callback id is 1 and 0 is never handed out.
  uint64_t next_callback = 0;
  uint64_t last_event_batch = 0;
  // Futures still waiting for answer(); run fails whatever is left when the loop ends.
  std::map<uint64_t, std::shared_ptr<std::promise<Answer>>> pending;

  // The monitor with the largest overlap with the window's outer rectangle.
  std::optional<Monitor> monitor_of(const WindowRecord& w) const {
    // A label flagged unknown reports no monitor whatever its position.
    if (auto it = monitor_unknown.find(w.label); it != monitor_unknown.end() && it->second) return std::nullopt;
    int64_t best = 0;
    std::optional<Monitor> found;
    int64_t wx = w.position.x, wy = w.position.y;
    // The size is the logical inner size times the scale factor, and the next lines count it as at
    // least 1 pixel, so a zero-size window still lands on the monitor holding its corner.
    int64_t ww = std::llround(w.inner_size.width * w.scale_factor), wh = std::llround(w.inner_size.height * w.scale_factor);
    for (const auto& m : monitors) {
      int64_t x0 = std::max<int64_t>(wx, m.position.x), y0 = std::max<int64_t>(wy, m.position.y);
      int64_t x1 = std::min<int64_t>(wx + std::max<int64_t>(ww, 1), int64_t(m.position.x) + m.size.width);
      int64_t y1 = std::min<int64_t>(wy + std::max<int64_t>(wh, 1), int64_t(m.position.y) + m.size.height);
      // Example: a 400x300 window at (1800,0) on the default monitor overlaps 120x300, so area is
      // 36000; a window wholly off every monitor gets 0 and the result stays empty.
      int64_t area = (x1 > x0 && y1 > y0) ? (x1 - x0) * (y1 - y0) : 0;
      // Strictly greater, so on a tie the monitor listed first wins.
      if (area > best) {
        best = area;
        found = m;
      }
    }
    return found;
  }
};

namespace {

// A handle naming one WindowRecord by label; each method locks the shared mutex, and edit and read
// use map::at, which throws if the record is already gone.
class HeadlessWindow : public NativeWindow {
  template <class F>
  void edit(F f) {
    std::lock_guard lock(state_->mutex);
    f(state_->windows.at(label_));
  }
  template <class F>
  auto read(F f) const {
    std::lock_guard lock(state_->mutex);
    return f(state_->windows.at(label_));
  }
  void log(PageRecord r) {
    std::lock_guard lock(state_->mutex);
    state_->logs[label_].push_back(std::move(r));
  }


 public:
  HeadlessWindow(std::shared_ptr<HeadlessBackend::State> state, std::string label)
      : state_(std::move(state)), label_(std::move(label)) {}
  // Erases the window record but not its page log, which page_log still returns.
  ~HeadlessWindow() override {
    std::lock_guard lock(state_->mutex);
    state_->windows.erase(label_);
  }

  void show() override {
    edit([](WindowRecord& w) {
      w.visible = true;
      ++w.show_count;
    });
  }
  void hide() override {
    edit([](WindowRecord& w) {
      w.visible = false;
      w.focused = false;
      ++w.hide_count;
    });
  }
  // Ignored while the window is hidden or minimized, so focus_count counts only focus that took
  // effect.
  void focus() override {
    edit([](WindowRecord& w) {
      if (!w.visible || w.minimized) return;
      w.focused = true;
      ++w.focus_count;
    });
  }
  void minimize() override {
    edit([](WindowRecord& w) {
      w.minimized = true;
      w.focused = false;
    });
  }
  void unminimize() override {
    edit([](WindowRecord& w) { w.minimized = false; });
  }
  bool is_visible() const override {
    return read([](const WindowRecord& w) { return w.visible; });
  }
  bool is_minimized() const override {
    return read([](const WindowRecord& w) { return w.minimized; });
  }
  bool is_focused() const override {
    return read([](const WindowRecord& w) { return w.focused; });
  }
  bool is_maximized() const override {
    return read([](const WindowRecord& w) { return w.maximized; });
  }
  bool is_fullscreen() const override {
    return read([](const WindowRecord& w) { return w.fullscreen; });
  }
  void set_maximized(bool maximized) override {
    edit([maximized](WindowRecord& w) { w.maximized = maximized; });
  }
  void set_fullscreen(bool fullscreen) override {
    edit([fullscreen](WindowRecord& w) { w.fullscreen = fullscreen; });
  }
  // No frame is modelled: outer and inner size are the same.
  PhysicalSize outer_size() const override { return inner_size(); }
  // Logical size times scale, with negatives clamped to zero and then rounded; 800x600 at scale
  // 1.5 gives 1200x900.
  PhysicalSize inner_size() const override {
    return read([](const WindowRecord& w) {
      return PhysicalSize{static_cast<uint32_t>(std::llround(std::max(0.0, w.inner_size.width) * w.scale_factor)),
                          static_cast<uint32_t>(std::llround(std::max(0.0, w.inner_size.height) * w.scale_factor))};
    });
  }
  PhysicalPosition outer_position() const override {
    return read([](const WindowRecord& w) { return w.position; });
  }
  double scale_factor() const override {
    return read([](const WindowRecord& w) { return w.scale_factor; });
  }
  // Locks directly rather than through read, because monitor_of also needs the monitor list in
  // State.
  std::optional<Monitor> current_monitor() const override {
    std::lock_guard lock(state_->mutex);
    return state_->monitor_of(state_->windows.at(label_));
  }
  // Each move is appended to moves as well, so the whole path stays visible.
  void set_outer_position(PhysicalPosition p) override {
    edit([p](WindowRecord& w) {
      w.position = p;
      w.moves.push_back(p);
    });
  }
  // Stored as the logical size given; inner_size() applies the scale factor on reading.
  void set_inner_size(LogicalSize s) override {
    edit([s](WindowRecord& w) { w.inner_size = s; });
  }
  // Nothing runs; the script is only appended to the page log.
  void eval(const std::string& script) override { log(PageRecord{PageRecord::Kind::Eval, {}, script}); }
  // The url is updated and the log appended under two separate locks.
  void navigate(const std::string& url) override {
    edit([&](WindowRecord& w) { w.url = url; });
    log(PageRecord{PageRecord::Kind::Navigate, {}, url});
  }
  std::string url() const override {
    return read([](const WindowRecord& w) { return w.url; });
  }
  void deliver_event(uint64_t handler, const Event& event) override {
    log(PageRecord{PageRecord::Kind::Event, event.name, event.payload, handler});
  }
  void deliver_event_to(const std::string& webview, uint64_t handler, const Event& event) override {
    // A child web view's pages have a log of their own, under the web view's label.
    std::lock_guard lock(state_->mutex);
    state_->logs[webview].push_back(PageRecord{PageRecord::Kind::Event, event.name, event.payload, handler});
  }
  // Each distinct web view in this call gets a fresh number from last_event_batch, shared by all
  // its records here: deliveries to A, B, A with last_event_batch at 4 give A batch 5 twice and B
  // batch 6.
  void deliver_events(const std::vector<EventDelivery>& deliveries) override {
    // Each page (web view) gets its share of the turn in one hand-over, like one script run.
    std::lock_guard lock(state_->mutex);
    std::map<std::string, uint64_t> batch_of;
    for (const auto& d : deliveries) {
      auto [it, fresh] = batch_of.try_emplace(d.webview, 0);
      if (fresh) it->second = ++state_->last_event_batch;
      PageRecord record{PageRecord::Kind::Event, d.event->name, d.event->payload, d.handler};
      record.batch = it->second;
      state_->logs[d.webview].push_back(std::move(record));
    }
  }
  PhysicalPosition inner_position() const override { return outer_position(); }
  // These flags are kept apart from the record's maximized and fullscreen fields: toggle_maximize
  // flips flags.maximized, while set_maximized and is_maximized use the record's own maximized
  // field.
  WindowFlags flags() const override {
    return read([](const WindowRecord& w) { return w.flags; });
  }
  std::string title() const override {
    return read([](const WindowRecord& w) { return w.options.title; });
  }
  // One backend-wide setting, the same for every window.
  Theme theme() const override {
    std::lock_guard lock(state_->mutex);
    return state_->dark ? Theme::Dark : Theme::Light;
  }
  void set_always_on_top(bool on_top) override {
    edit([on_top](WindowRecord& w) { w.flags.always_on_top = on_top; });
  }
  void toggle_maximize() override {
    edit([](WindowRecord& w) { w.flags.maximized = !w.flags.maximized; });
  }
  // Fails unless set_pointer_held marked this window's pointer as held; success only increments
  // drag_count.
  Status start_dragging() override {
    std::lock_guard lock(state_->mutex);
    auto held = state_->pointer_held.find(label_);
    if (held == state_->pointer_held.end() || !held->second) return make_error("no pointer button is held down");
    ++state_->windows.at(label_).drag_count;
    return {};
  }
  // Logical bounds are turned into pixels with the window's scale factor at this moment: x = 10 at
  // scale 1.5 gives 15. The url goes into webview_urls at the same index as the web view.
  Status create_webview(const WebviewOptions& options, const std::string& url) override {
    edit([&](WindowRecord& w) {
      const double s = w.scale_factor;
      w.webviews.push_back(WebviewInfo{
          options.label,
          PhysicalPosition{static_cast<int32_t>(std::lround(options.x * s)), static_cast<int32_t>(std::lround(options.y * s))},
          PhysicalSize{static_cast<uint32_t>(std::lround(options.width * s)),
                       static_cast<uint32_t>(std::lround(options.height * s))}});
      w.webview_urls.push_back(url);
    });
    return {};
  }
  std::vector<WebviewInfo> webviews() const override {
    return read([](const WindowRecord& w) { return w.webviews; });
  }
  void set_menu(std::shared_ptr<const Menu> menu) override {
    edit([&](WindowRecord& w) { w.menu = std::move(menu); });
  }
  // Fails while devtools are disabled backend-wide; otherwise a web view label in devtools_open is
  // removed, and one not in it is added.
  Status toggle_devtools(const std::string& webview) override {
    std::lock_guard lock(state_->mutex);
    if (!state_->devtools) return make_error(kDevtoolsOff);
    auto& open = state_->windows.at(label_).devtools_open;
    if (auto it = std::find(open.begin(), open.end(), webview); it != open.end()) {
      open.erase(it);
    } else {
      open.push_back(webview);
    }
    return {};
  }
  // The answer is logged even when no caller waits for it. The promise is taken out under the lock
  // but resolved after it is released; text that is not JSON is parsed with exceptions off, giving
  // nlohmann's discarded value.
  void answer(uint64_t callback, bool ok, const std::string& json_text) override {
    std::shared_ptr<std::promise<Answer>> promise;
    {
      std::lock_guard lock(state_->mutex);
      state_->logs[label_].push_back(PageRecord{PageRecord::Kind::Answer, {}, json_text, callback, ok});
      if (auto it = state_->pending.find(callback); it != state_->pending.end()) {
        promise = it->second;
        state_->pending.erase(it);
      }
    }
    if (promise) promise->set_value(Answer{ok, nlohmann::json::parse(json_text, nullptr, false)});
  }

  std::shared_ptr<HeadlessBackend::State> state_;
  std::string label_;
};

}  // namespace

HeadlessBackend::HeadlessBackend() : state_(std::make_shared<State>()) {}
HeadlessBackend::~HeadlessBackend() = default;

std::shared_ptr<HeadlessBackend> make_headless_backend() { return std::make_shared<HeadlessBackend>(); }

// Existing windows keep the scale factor they were created with.
void HeadlessBackend::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
  std::lock_guard lock(state_->mutex);
  state_->monitors = std::move(monitors);
  state_->primary = primary;
}

void HeadlessBackend::set_current_monitor_unknown(const std::string& label, bool unknown) {
  std::lock_guard lock(state_->mutex);
  state_->monitor_unknown[label] = unknown;
}

void HeadlessBackend::set_cursor_position(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(state_->mutex);
  state_->cursor = position;
}

void HeadlessBackend::set_dark_theme(bool dark) {
  std::lock_guard lock(state_->mutex);
  state_->dark = dark;
}

void HeadlessBackend::set_devtools_enabled(bool enabled) {
  std::lock_guard lock(state_->mutex);
  state_->devtools = enabled;
}

void HeadlessBackend::set_pointer_held(const std::string& label, bool held) {
  std::lock_guard lock(state_->mutex);
  state_->pointer_held[label] = held;
}

std::optional<PhysicalPosition> HeadlessBackend::cursor_position() const {
  std::lock_guard lock(state_->mutex);
  return state_->cursor;
}

// An empty optional makes tray creation succeed again.
void HeadlessBackend::fail_tray_creation(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->tray_failure = std::move(error);
}

void HeadlessBackend::fail_window_creation(const std::string& label, std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  if (error) {
    state_->window_failures[label] = *error;
  } else {
    state_->window_failures.erase(label);
  }
}

// Keeps a raw pointer, so the host must outlive run and every closure that calls it.
Status HeadlessBackend::init(BackendHost& host, const AppContext&) {
  std::lock_guard lock(state_->mutex);
  state_->host = &host;
  return {};
}

void HeadlessBackend::push(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    state_->inbox.push_back(std::move(fn));
    state_->woken = true;
  }
  state_->cv.notify_all();
}

// Must run on one thread only; that thread becomes the loop that every pushed closure runs on.
void HeadlessBackend::run() {
  auto& s = *state_;
  // The host's loop_ready runs before ready can turn true, so wait_until_ready returns only after
  // it.
  s.host->loop_ready();
  {
    std::lock_guard lock(s.mutex);
    if (s.start_waits == 0) s.ready = true;
  }
  s.cv.notify_all();
  for (;;) {
    // Runs at the top of each turn, including right after a wake-up, so work queued in the host
    // runs before the next inbox closure.
    s.host->run_queued();
    std::function<void()> next;
    {
      std::unique_lock lock(s.mutex);
      // quit is checked before the inbox, so closures still queued when quit is set never run and
      // are cleared below.
      if (s.quit) break;
      if (s.inbox.empty()) {
        s.cv.wait(lock, [&] { return s.woken || s.quit; });
        s.woken = false;
        // Goes back to the top rather than taking from the inbox, so the host's queue is drained
        // again first.
        continue;
      }
      next = std::move(s.inbox.front());
      s.inbox.pop_front();
    }
    // Runs without the lock held, so the closure can call back into the backend.
    next();
  }
  // Swapped out under the lock and failed afterwards, so no promise is resolved while the mutex is
  // held.
  std::map<uint64_t, std::shared_ptr<std::promise<Answer>>> unanswered;
  {
    std::lock_guard lock(s.mutex);
    s.ended = true;
    s.ready = true;
    unanswered.swap(s.pending);
    s.inbox.clear();
  }
  for (auto& [id, p] : unanswered) p->set_value(Answer{false, "the event loop ended"});
  s.cv.notify_all();
}

// The callback joins the inbox behind the page start that create_window queued for an earlier
// window, so it sees page_started set. Counted before the loop starts, it holds ready false until
// it has run; after ready is already true it does not reset it.
void HeadlessBackend::on_first_page_started(const std::string&, std::function<void()> then) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->start_waits;
  }
  // Behind the page's own start, which the window's creation queued.
  push([state = state_, then = std::move(then)] {
    then();
    {
      std::lock_guard lock(state->mutex);
      if (--state->start_waits == 0) state->ready = true;
    }
    state->cv.notify_all();
  });
}

void HeadlessBackend::quit() {
  {
    std::lock_guard lock(state_->mutex);
    state_->quit = true;
  }
  state_->cv.notify_all();
}

void HeadlessBackend::wake() {
  {
    std::lock_guard lock(state_->mutex);
    state_->woken = true;
  }
  state_->cv.notify_all();
}

// False both on timeout and when the loop has already ended.
bool HeadlessBackend::wait_until_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->ready; }) && !state_->ended;
}

bool HeadlessBackend::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

// Blocks until the closure and the host's queued work after it have run, or 30 seconds pass. Must
// not be called from the loop thread: the closure could only run after this wait gives up.
void HeadlessBackend::on_main(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  push([this, fn = std::move(fn), done] {
    fn();
    state_->host->run_queued();
    done->set_value();
  });
  future.wait_for(std::chrono::seconds(30));
}

// The inbox is first in, first out, so this returns once everything pushed earlier has run.
void HeadlessBackend::sync() { on_main([] {}); }

std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->windows.find(label);
  if (it == state_->windows.end()) return std::nullopt;
  return it->second;
}

// A copy; a label with no log gives an empty list.
std::vector<PageRecord> HeadlessBackend::page_log(const std::string& label) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->logs.find(label);
  return it == state_->logs.end() ? std::vector<PageRecord>{} : it->second;
}

std::vector<PageRecord> HeadlessBackend::events(const std::string& label, const std::string& event_name) const {
  std::vector<PageRecord> out;
  for (auto& r : page_log(label)) {
    if (r.kind == PageRecord::Kind::Event && r.name == event_name) out.push_back(r);
  }
  return out;
}

// The tray made first that is still alive.
std::optional<TrayRecord> HeadlessBackend::tray() const {
  std::lock_guard lock(state_->mutex);
  if (state_->trays.empty()) return std::nullopt;
  return state_->trays.front();
}

std::optional<TrayRecord> HeadlessBackend::tray(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& t : state_->trays) {
    if (t.id == id) return t;
  }
  return std::nullopt;
}

std::vector<TrayRecord> HeadlessBackend::trays() const {
  std::lock_guard lock(state_->mutex);
  return state_->trays;
}

// The event reaches the host on the loop thread, not on the caller's.
void HeadlessBackend::send_window_event(const std::string& label, const WindowEvent& event) {
  push([this, label, event] { state_->host->window_event(label, event); });
}

void HeadlessBackend::send_tray_event(const TrayIconEvent& event) {
  push([this, event] { state_->host->tray_event(event); });
}

// The callback id is registered before the closure is pushed, so answer() finds the promise
// however soon the host replies. The url is chosen on the loop: the given page_url, otherwise the
// window's current url, otherwise empty.
std::future<Answer> HeadlessBackend::invoke(const std::string& label, const std::string& command, InvokeBody body,
                                            std::optional<std::string> page_url) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  uint64_t callback;
  {
    std::lock_guard lock(state_->mutex);
    callback = ++state_->next_callback;
    state_->pending.emplace(callback, promise);
  }
  push([this, label, command, body = std::move(body), page_url, callback]() mutable {
    std::string url;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->windows.find(label);
      url = page_url ? *page_url : (it == state_->windows.end() ? std::string() : it->second.url);
    }
    state_->host->page_message(label, label, url, PageMessage{callback, command, std::move(body)});
  });
  return future;
}

// After 30 seconds the caller gets a failed "no answer"; the pending entry stays, so a late answer
// is still logged and resolves the dropped promise.
Answer HeadlessBackend::invoke_and_wait(const std::string& label, const std::string& command, InvokeBody body,
                                        std::optional<std::string> page_url) {
  auto future = invoke(label, command, std::move(body), std::move(page_url));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Answer{false, "no answer"};
  return future.get();
}

// The message names the window as owner and the web view as sender, and page_url is used exactly
// as given, with no lookup.
Answer HeadlessBackend::invoke_from_webview(const std::string& label, const std::string& webview,
                                            const std::string& command, InvokeBody body, const std::string& page_url) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  uint64_t callback;
  {
    std::lock_guard lock(state_->mutex);
    callback = ++state_->next_callback;
    state_->pending.emplace(callback, promise);
  }
  push([this, label, webview, command, body = std::move(body), page_url, callback]() mutable {
    state_->host->page_message(label, webview, page_url, PageMessage{callback, command, std::move(body)});
  });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Answer{false, "no answer"};
  return future.get();
}

// Synchronous: the host has taken the subscription when this returns.
void HeadlessBackend::listen(const std::string& label, const std::string& event, uint64_t handler) {
  on_main([this, label, event, handler] { state_->host->page_listen(label, event, handler); });
}

// The url change and page_replaced happen in one loop turn, and this returns only after both.
void HeadlessBackend::page_navigated(const std::string& label, const std::string& url) {
  on_main([this, label, url] {
    {
      std::lock_guard lock(state_->mutex);
      if (auto it = state_->windows.find(label); it != state_->windows.end()) it->second.url = url;
    }
    // A new document: the old page's subscriptions and resources go with it.
    state_->host->page_replaced(label);
  });
}

// An injected failure for this label wins over everything else; a label already in use has its
// record replaced.
Result<std::unique_ptr<NativeWindow>> HeadlessBackend::create_window(const WindowOptions& options, const std::string& url) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->window_failures.find(options.label); it != state_->window_failures.end()) {
    return make_error(it->second);
  }
  WindowRecord w;
  w.label = options.label;
  w.url = url;
  w.options = options;
  w.visible = options.visible;
  w.maximized = options.maximized;
  w.fullscreen = options.fullscreen;
  w.focused = options.visible && options.focus;
  w.inner_size = LogicalSize{options.width, options.height};
  w.has_icon = options.icon.has_value();
  w.flags = WindowFlags{options.decorations, options.resizable, options.maximizable, options.minimizable,
                        options.closable, true, options.always_on_top, options.maximized, options.fullscreen};
  const Monitor* primary = state_->primary && *state_->primary < state_->monitors.size()
                               ? &state_->monitors[*state_->primary]
                               : nullptr;
  // The window takes the primary monitor's scale, or 1 when no valid primary exists.
  w.scale_factor = primary ? primary->scale_factor : 1.0;
  // Both x and y must be given, and they are logical: x = 100 at scale 2 gives 200. With neither
  // given and no primary, position stays at the record's default.
  if (options.x && options.y) {
    w.position = PhysicalPosition{static_cast<int32_t>(std::lround(*options.x * w.scale_factor)),
                                  static_cast<int32_t>(std::lround(*options.y * w.scale_factor))};
  } else if (primary) {
    w.position = primary->work_area.position;  // where a new window appears
  }
  // A new focused window takes focus from every other window.
  if (w.focused) {
    for (auto& [label, other] : state_->windows) other.focused = false;
  }
  state_->windows[options.label] = w;
  // The page's load goes out once the loop is back, as a web view's does.
  state_->inbox.push_back([state = state_, label = options.label] {
    std::lock_guard started(state->mutex);
    if (auto it = state->windows.find(label); it != state->windows.end()) it->second.page_started = true;
  });
  state_->woken = true;
  return std::unique_ptr<NativeWindow>(std::make_unique<HeadlessWindow>(state_, options.label));
}

namespace {

// A menu-bar icon as a record in the backend's state, gone with the object.
class HeadlessTrayIcon : public NativeTrayIcon {
 public:
  // A handle naming one TrayRecord by id; it removes that record when destroyed.
  HeadlessTrayIcon(std::shared_ptr<HeadlessBackend::State> state, std::string id)
      : state_(std::move(state)), id_(std::move(id)) {}
  ~HeadlessTrayIcon() override {
    std::lock_guard lock(state_->mutex);
    // Removes every record with this id, including any other icon made with the same id.
    std::erase_if(state_->trays, [&](const TrayRecord& t) { return t.id == id_; });
  }
  // False once the record is gone.
  bool shown() const override {
    std::lock_guard lock(state_->mutex);
    auto* t = find();
    return t && t->visible;
  }
  // Only the image's dimensions and the template flag are kept; icon_changes counts the calls.
  void set_icon(const Image& icon, bool as_template) override {
    edit([&](TrayRecord& t) {
      t.width = icon.width;
      t.height = icon.height;
      t.icon_as_template = as_template;
      ++t.icon_changes;
    });
  }
  void set_tooltip(const std::optional<std::string>& tooltip) override {
    edit([&](TrayRecord& t) { t.tooltip = tooltip; });
  }
  void set_title(const std::optional<std::string>& title) override {
    edit([&](TrayRecord& t) { t.title = title; });
  }
  void set_visible(bool visible) override {
    edit([&](TrayRecord& t) { t.visible = visible; });
  }

 private:
  // Callers must hold the mutex; with duplicate ids the first record wins.
  TrayRecord* find() const {
    for (auto& t : state_->trays) {
      if (t.id == id_) return &t;
    }
    return nullptr;
  }
  // Does nothing once the record is gone.
  template <class F>
  void edit(F f) {
    std::lock_guard lock(state_->mutex);
    if (auto* t = find()) f(*t);
  }
  std::shared_ptr<HeadlessBackend::State> state_;
  std::string id_;
};

}  // namespace

// An injected failure wins; an id already in use is not refused, and a second record is appended.
Result<std::unique_ptr<NativeTrayIcon>> HeadlessBackend::create_tray_icon(const TrayIconOptions& options) {
  std::lock_guard lock(state_->mutex);
  if (state_->tray_failure) return make_error(*state_->tray_failure);
  TrayRecord record;
  record.id = options.id;
  record.width = options.icon.width;
  record.height = options.icon.height;
  record.icon_as_template = options.icon_as_template;
  record.menu_on_left_click = options.menu_on_left_click;
  record.tooltip = options.tooltip;
  record.title = options.title;
  state_->trays.push_back(std::move(record));
  return std::unique_ptr<NativeTrayIcon>(std::make_unique<HeadlessTrayIcon>(state_, options.id));
}

Status HeadlessBackend::popup_menu(std::shared_ptr<const Menu> menu, const std::string& window_label,
                                   std::optional<PhysicalPosition> at) {
  std::lock_guard lock(state_->mutex);
  state_->popups.push_back(PopupRecord{std::move(menu), window_label, at});
  // The latest ones are what tests look at; a long run keeps no more.
  if (state_->popups.size() > 64) state_->popups.erase(state_->popups.begin());
  return {};
}

std::vector<PopupRecord> HeadlessBackend::popups() const {
  std::lock_guard lock(state_->mutex);
  return state_->popups;
}

void HeadlessBackend::clear_page_logs() {
  std::lock_guard lock(state_->mutex);
  // Swapping with an empty vector also frees each log's memory; labels stay as keys with empty
  // logs.
  for (auto& [label, log] : state_->logs) std::vector<PageRecord>().swap(log);
}

std::vector<std::string> HeadlessBackend::predefined_chosen() const {
  std::lock_guard lock(state_->mutex);
  return state_->predefined_chosen;
}

namespace {

// Depth first in menu order; a disabled item is skipped with everything under it, and a container
// is searched but never matched. Each child's mutex is held only while its fields are read, not
// during the descent.
std::shared_ptr<MenuItem> find_enabled(const MenuItem& menu, const std::string& id) {
  for (const auto& child : menu.children_now()) {
    bool enabled = false, match = false;
    {
      std::lock_guard lock(child->mutex);
      enabled = child->enabled;
      match = child->id == id && !child->is_container();
    }
    if (!enabled) continue;
    if (match) return child;
    if (auto found = find_enabled(*child, id)) return found;
  }
  return nullptr;
}

}  // namespace

// The item is found on the caller's thread and acted on in the loop; a predefined item is only
// recorded, never passed to the host. sync() makes the effect visible when this returns true.
bool HeadlessBackend::choose_menu_item(const std::shared_ptr<const Menu>& menu, const std::string& id,
                                       const std::string& window_label) {
  auto item = menu ? find_enabled(*menu, id) : nullptr;
  if (!item) return false;
  push([this, item, window_label] {
    std::string predefined;
    {
      std::lock_guard lock(item->mutex);
      if (item->kind == MenuItem::Kind::Predefined) predefined = item->predefined;
    }
    if (!predefined.empty()) {
      std::lock_guard lock(state_->mutex);
      state_->predefined_chosen.push_back(predefined);
      return;
    }
    state_->host->menu_item_chosen(item, window_label);
  });
  sync();
  return true;
}

std::vector<Monitor> HeadlessBackend::monitors() const {
  std::lock_guard lock(state_->mutex);
  return state_->monitors;
}

std::optional<Monitor> HeadlessBackend::primary_monitor() const {
  std::lock_guard lock(state_->mutex);
  // An unset or out-of-range primary index gives no monitor.
  if (!state_->primary || *state_->primary >= state_->monitors.size()) return std::nullopt;
  return state_->monitors[*state_->primary];
}

}  // namespace shell::headless

namespace shell {
// The headless backend is the default wherever this file is linked.
std::shared_ptr<Backend> make_default_backend() { return headless::make_headless_backend(); }
}  // namespace shell
