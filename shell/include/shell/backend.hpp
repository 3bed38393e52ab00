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
  // The event loop is ready: the shell creates the configured windows and runs the setup hook.
  virtual void loop_ready() = 0;
  // Scripts every page gets before its own scripts (the services' page scripts).
  virtual std::vector<std::string> page_scripts() const = 0;
  // Quit from the application menu (or the system): ends the loop with `code`.
  virtual void request_exit(int code) = 0;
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
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Prepares the event loop on the calling (main) thread.
  virtual Status init(BackendHost& host, const AppContext& context) = 0;
  // Runs the loop until `quit`; calls `host.loop_ready()` once the loop is running.
  virtual void run() = 0;
  virtual void quit() = 0;
  // Thread-safe: asks the loop to call `host.run_queued()` soon.
  virtual void wake() = 0;
  // `url` is already resolved to an absolute URL.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                              const std::string& url) = 0;
  virtual Status create_tray_icon(const TrayIconOptions& options) = 0;
  // Whether the menu-bar icon exists and a system tray shows it at this moment.
  virtual bool tray_icon_shown() const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
};

}  // namespace shell
