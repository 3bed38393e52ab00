#pragma once
// The headless backend: windows, web views, monitors and the menu-bar icon as records, with a
// real main-thread loop. Tests drive it as the window system and the pages would, and read
// back what the user and the pages would see.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/backend.hpp"

namespace shell::headless {

// What a page received.
struct PageRecord {
  enum class Kind { Event, Eval, Answer, Navigate } kind;
  std::string name;     // event name (Event)
  std::string payload;  // event payload JSON, script (Eval), answer JSON (Answer), URL (Navigate)
  uint64_t id = 0;      // listener handler (Event), callback (Answer)
  bool ok = true;       // Answer: resolved or rejected
  uint64_t batch = 0;   // Event: the one hand-over that brought it; the events of a turn share one
};

struct WindowRecord {
  std::string label;
  std::string url;
  bool page_started = false;  // the first page's load went out: in the turn after the window was made
  WindowOptions options;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  PhysicalPosition position;
  LogicalSize inner_size;
  double scale_factor = 1.0;
  bool has_icon = false;
  std::vector<PhysicalPosition> moves;  // every position applied, in order
  int show_count = 0;
  int hide_count = 0;
  int focus_count = 0;
  WindowFlags flags;
  std::vector<WebviewInfo> webviews;     // child web views, in creation order
  std::vector<std::string> webview_urls;  // their pages, same order
  std::vector<std::string> devtools_open;  // web views whose inspector is open
  int drag_count = 0;                     // moves handed to the window manager
  std::shared_ptr<const Menu> menu;       // the menu bar a page gave the window; null: none
};

// A menu shown as a context menu.
struct PopupRecord {
  std::weak_ptr<const Menu> menu;         // a shown menu does not keep the page's menu alive
  std::string window;                     // empty: no window
  std::optional<PhysicalPosition> at;     // desktop pixels; none: at the pointer
};

struct TrayRecord {
  std::string id;
  uint32_t width = 0, height = 0;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool visible = true;
  int icon_changes = 0;  // set_icon calls after creation
};

// The answer a page got for one call.
struct Answer {
  bool ok = false;
  nlohmann::json value;  // the resolved value, or the rejection text as a JSON string
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // Set-up, before or during the run.
  void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary = 0);
  void set_current_monitor_unknown(const std::string& label, bool unknown);
  void fail_tray_creation(std::optional<std::string> error);
  void fail_window_creation(const std::string& label, std::optional<std::string> error);
  void set_cursor_position(std::optional<PhysicalPosition> position);
  void set_dark_theme(bool dark);
  void set_devtools_enabled(bool enabled);
  // Whether a pointer button is held down in window `label` (what `start_dragging` needs).
  void set_pointer_held(const std::string& label, bool held);

  // Waits until the loop has created the configured windows and, once the first one's page has
  // started, run the setup hook.
  bool wait_until_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the main thread has run everything queued so far (and what that queued).
  void sync();
  bool ended() const;

  // What the user and the pages see (snapshots).
  std::optional<WindowRecord> window(const std::string& label) const;
  std::vector<PageRecord> page_log(const std::string& label) const;
  std::vector<PageRecord> events(const std::string& label, const std::string& event_name) const;
  // The first menu-bar icon made that is still there (the program's own, made at setup).
  std::optional<TrayRecord> tray() const;
  std::optional<TrayRecord> tray(const std::string& id) const;
  // Every menu-bar icon there now, in the order made.
  std::vector<TrayRecord> trays() const;
  std::vector<PopupRecord> popups() const;  // the latest 64, oldest first
  // Forgets what the pages received so far (long-running tests that measure memory).
  void clear_page_logs();
  // Predefined items the user chose, by name ("Copy", "Quit", ...), in order.
  std::vector<std::string> predefined_chosen() const;

  // The window system and the pages, as tests drive them.
  void send_window_event(const std::string& label, const WindowEvent& event);
  // An event of the icon `event.id` (empty: the program's own).
  void send_tray_event(const TrayIconEvent& event);
  // A page in window `label` (at `page_url`, default: the page the window shows) calls `command`.
  std::future<Answer> invoke(const std::string& label, const std::string& command, InvokeBody body,
                             std::optional<std::string> page_url = std::nullopt);
  Answer invoke_and_wait(const std::string& label, const std::string& command, InvokeBody body,
                         std::optional<std::string> page_url = std::nullopt);
  // A page of the child web view `webview` inside window `label` calls `command`.
  Answer invoke_from_webview(const std::string& label, const std::string& webview, const std::string& command,
                             InvokeBody body, const std::string& page_url);
  // The page of `label` subscribes to `event` with handler id `handler`.
  void listen(const std::string& label, const std::string& event, uint64_t handler);
  // The page of `label` navigates by itself (a link, a script, a reload): a new document.
  void page_navigated(const std::string& label, const std::string& url);
  // The user chooses the enabled item `id` of `menu` (shown in window `window_label`) and the
  // main thread has handled it; false when there is no such enabled item in the menu.
  bool choose_menu_item(const std::shared_ptr<const Menu>& menu, const std::string& id,
                        const std::string& window_label = "main");
  // Runs `fn` on the main thread and waits for it.
  void on_main(std::function<void()> fn);

  // Backend.
  Status init(BackendHost& host, const AppContext& context) override;
  void run() override;
  void on_first_page_started(const std::string& window_label, std::function<void()> then) override;
  void quit() override;
  void wake() override;
  Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options, const std::string& url) override;
  Result<std::unique_ptr<NativeTrayIcon>> create_tray_icon(const TrayIconOptions& options) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  Status popup_menu(std::shared_ptr<const Menu> menu, const std::string& window_label,
                    std::optional<PhysicalPosition> at) override;

  struct State;

 private:
  void push(std::function<void()> fn);
  std::shared_ptr<State> state_;
};

std::shared_ptr<HeadlessBackend> make_headless_backend();

}  // namespace shell::headless
