#pragma once
// What a backend provides to the shell core. Every call here is made on the main thread
// unless it says otherwise. Types of the window toolkit never appear here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/geometry.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/window_options.hpp"

namespace shell {

// A message from a page's bridge: one command call.
struct PageMessage {
  uint64_t callback = 0;
  std::string command;
  InvokeBody body;
};

// The shell core, as backends see it. Calls are made on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // Runs the queued main-thread work; backends call it whenever `Backend::wake` was called.
  virtual void run_queued() = 0;
  // A page sent a command. `page_url` is the URL of the frame that sent it, taken when it sent it.
  virtual void page_message(const std::string& window_label, const std::string& webview_label,
                            const std::string& page_url, PageMessage message) = 0;
  virtual void window_event(const std::string& window_label, const WindowEvent& event) = 0;
  virtual void tray_event(const TrayIconEvent& event) = 0;
  // A page subscribed to `event` under its own handler id.
  virtual void page_listen(const std::string& window_label, const std::string& event, uint64_t handler) = 0;
  // A new document replaced the page of a web view: the old page's subscriptions are gone with it.
  virtual void page_replaced(const std::string& webview_label) { (void)webview_label; }
  // The event loop is ready: the shell creates the configured windows; once the first one's page
  // is under way (`Backend::on_first_page_started`) it runs the setup hook.
  virtual void loop_ready() = 0;
  // Scripts every page gets before its own scripts (the services' page scripts).
  virtual std::vector<std::string> page_scripts() const = 0;
  // Quit from the application menu (or the system): ends the loop with `code`.
  virtual void request_exit(int code) = 0;
  // The user chose `item` of a page-made menu shown in the window `window_label` (empty: a menu
  // of no window) — a popup, a menu bar or a menu-bar icon's menu. Not for predefined items,
  // which the backend carries out itself.
  virtual void menu_item_chosen(const std::shared_ptr<MenuItem>& item, const std::string& window_label) {
    (void)item;
    (void)window_label;
  }
  // Whether a page at `page_url` is one of the application's own (local) pages.
  virtual bool is_local_page(const std::string& page_url) const {
    (void)page_url;
    return false;
  }
};

// What a window is and what it allows, as the window system reports it now.
struct WindowFlags {
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool enabled = true;  // takes input
  bool always_on_top = false;
  bool maximized = false;
  bool fullscreen = false;
};

enum class Theme { Light, Dark };

// A web view inside a window besides the window's own, at a place in its window's content
// (logical pixels from the content's top-left corner).
struct WebviewOptions {
  std::string label;
  std::string url = "index.html";  // resolved like a window's page
  double x = 0, y = 0;
  double width = 800, height = 600;
};

struct WebviewInfo {
  std::string label;
  PhysicalPosition position;  // inside the window's content
  PhysicalSize size;
};

// One event for one listener of a page of the web view `webview`.
struct EventDelivery {
  std::string webview;
  uint64_t handler = 0;
  std::shared_ptr<const Event> event;  // shared by every page the emission reaches
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;  // only a visible, non-minimized window comes to the front
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_maximized() const { return false; }
  virtual bool is_fullscreen() const { return false; }
  virtual void set_maximized(bool maximized) { (void)maximized; }
  virtual void set_fullscreen(bool fullscreen) { (void)fullscreen; }
  virtual PhysicalSize outer_size() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual void set_outer_position(PhysicalPosition position) = 0;
  virtual void set_inner_size(LogicalSize size) = 0;
  virtual void eval(const std::string& script) = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual std::string url() const = 0;
  // Delivers an event to the page's listener `handler` (the id the page subscribed with).
  virtual void deliver_event(uint64_t handler, const Event& event) = 0;
  // Answers the page's call `callback`: `ok` resolves with the JSON text, else rejects with it.
  virtual void answer(uint64_t callback, bool ok, const std::string& json_text) = 0;

  // The window's commands for its pages. The defaults describe a plain window that can do
  // none of the optional things.
  virtual PhysicalPosition inner_position() const { return outer_position(); }
  virtual WindowFlags flags() const { return {}; }
  virtual std::string title() const { return {}; }
  virtual Theme theme() const { return Theme::Light; }
  virtual void set_always_on_top(bool on_top) { (void)on_top; }
  virtual void toggle_maximize() {}
  // Hands the pointer button held down in the window to the window manager, which then moves
  // the window with the pointer until the button is let go.
  virtual Status start_dragging() { return make_error("this window cannot be dragged"); }
  // Child web views: `label` is unique among all windows and web views (the shell checks).
  virtual Status create_webview(const WebviewOptions& options, const std::string& url) {
    (void)options;
    (void)url;
    return make_error("this window cannot hold further web views");
  }
  virtual std::vector<WebviewInfo> webviews() const { return {}; }
  // Delivers an event to a page of the web view `webview` (the window's own or a child).
  virtual void deliver_event_to(const std::string& webview, uint64_t handler, const Event& event) {
    (void)webview;
    deliver_event(handler, event);
  }
  // Delivers, in this order, the events queued for this window's pages in one main-thread
  // turn; a backend that can hands each page its share in one go.
  virtual void deliver_events(const std::vector<EventDelivery>& deliveries) {
    for (const auto& d : deliveries) deliver_event_to(d.webview, d.handler, *d.event);
  }
  // Opens or closes the web inspector of `webview`.
  virtual Status toggle_devtools(const std::string& webview) {
    (void)webview;
    return make_error(kDevtoolsOff);
  }
  static constexpr const char* kDevtoolsOff = "the web inspector is off in this build";
  // Shows `menu` as the window's menu bar (null: none); called again after the menu changed.
  virtual void set_menu(std::shared_ptr<const Menu> menu) { (void)menu; }
};

// A menu-bar icon on screen, made by `Backend::create_tray_icon`. Main thread only; destroying
// it takes the icon off the screen (and out of the session bus).
class NativeTrayIcon {
 public:
  virtual ~NativeTrayIcon() = default;
  // Whether a system tray or a StatusNotifierItem host shows the icon at this moment.
  virtual bool shown() const = 0;
  // An empty image (no pixels) leaves the icon's place blank.
  virtual void set_icon(const Image& icon, bool as_template) = 0;
  virtual void set_tooltip(const std::optional<std::string>& tooltip) = 0;
  virtual void set_title(const std::optional<std::string>& title) = 0;
  virtual void set_visible(bool visible) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Prepares the event loop on the calling (main) thread.
  virtual Status init(BackendHost& host, const AppContext& context) = 0;
  // Runs the loop until `quit`; calls `host.loop_ready()` once the loop is running.
  virtual void run() = 0;
  // Calls `then` once, on the main thread in a later turn of the loop, when the first page of
  // the window `window_label` is under way: its document has come in (before any message of
  // that page is handled), its load has ended, the window is gone, or a bounded wait is over.
  // Work that the page's first load does not need waits for this, so that the loop is free to
  // serve the page's request. Nothing is called once the loop has been asked to quit.
  virtual void on_first_page_started(const std::string& window_label, std::function<void()> then) = 0;
  virtual void quit() = 0;
  // Thread-safe: asks the loop to call `host.run_queued()` soon.
  virtual void wake() = 0;
  // `url` is already resolved to an absolute URL.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                              const std::string& url) = 0;
  // A menu-bar icon; its events reach `BackendHost::tray_event` carrying `options.id`. The
  // options' event handler is the shell core's, not the backend's.
  virtual Result<std::unique_ptr<NativeTrayIcon>> create_tray_icon(const TrayIconOptions& options) = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The pointer's position on the desktop, physical pixels; none when it cannot be read.
  virtual std::optional<PhysicalPosition> cursor_position() const { return std::nullopt; }
  // Shows `menu` as a context menu in the window `window_label` (empty: no window, as for a
  // menu-bar icon's menu) at `at` (physical desktop pixels; none: at the pointer).
  virtual Status popup_menu(std::shared_ptr<const Menu> menu, const std::string& window_label,
                            std::optional<PhysicalPosition> at) {
    (void)menu;
    (void)window_label;
    (void)at;
    return make_error("menus are not shown by this backend");
  }
};

}  // namespace shell
