#pragma once
// The desktop backend: the GLib main loop as the shell's main thread, GtkWindow + WebKitWebView
// per window, StatusNotifierItem or GtkStatusIcon for the menu-bar icons, GdkMonitor for monitors.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class AppMenu;
class GtkNativeWindow;
class GtkBackend;

// The wake-up of the main loop, shared with the idle sources that other threads add.
struct WakeState {
  std::mutex mutex;
  BackendHost* host = nullptr;  // null once the backend is gone
  GtkBackend* backend = nullptr;  // likewise
  bool pending = false;
};

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  Status init(BackendHost& host, const AppContext& context) override;
  void run() override;
  void on_first_page_started(const std::string& window_label, std::function<void()> then) override;
  void quit() override;
  void wake() override;
  Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options, const std::string& url) override;
  Result<std::unique_ptr<NativeTrayIcon>> create_tray_icon(const TrayIconOptions& options) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;  // gtk_cursor.cpp
  Status popup_menu(std::shared_ptr<const Menu> menu, const std::string& window_label,
                    std::optional<PhysicalPosition> at) override;  // page_menu.cpp

  // For the windows.
  BackendHost& host() { return *host_; }
  WebKitWebContext* web_context() { return web_context_.get(); }
  AppMenu& menu() { return *menu_; }
  void window_opened(GtkNativeWindow* window);
  void window_closed(GtkNativeWindow* window);
  const std::vector<GtkNativeWindow*>& open_windows() const { return windows_; }
  // The web view whose web process a new view that opens `url` shares: that of one of our
  // windows on a page of the program's origin, when `url` is one too; null otherwise.
  WebKitWebView* related_view_for(const std::string& url) const;

  // The first pages of the windows load one after the other, in the order the windows were
  // made, so that the first window's page (the one the user waits for) has the machine to
  // itself; a load that takes long lets the next one start after a head start of 3 s.
  void request_first_load(GtkNativeWindow* window);
  void first_load_done(GtkNativeWindow* window);
  // Sends what every window has waiting for its pages.
  void send_outgoing();
  // Whether the work at hand ends by sending what the windows have waiting (see SendAfter).
  bool send_follows() const { return send_follows_ > 0; }
  // While one lives, answers and events queued for the pages wait for its end, when they go.
  class SendAfter {
   public:
    explicit SendAfter(GtkBackend& backend) : backend_(backend) { ++backend_.send_follows_; }
    ~SendAfter() {
      if (--backend_.send_follows_ == 0) backend_.send_outgoing();
    }
    SendAfter(const SendAfter&) = delete;
    SendAfter& operator=(const SendAfter&) = delete;

   private:
    GtkBackend& backend_;
  };
  // The page of `window` has committed, or its load has ended: what waited for its first page
  // to start runs now.
  void page_started(GtkNativeWindow* window);

 private:
  Status create_web_context(const AppContext& context);

  BackendHost* host_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<AppMenu> menu_;
  std::vector<GtkNativeWindow*> windows_;
  GtkNativeWindow* first_loading_ = nullptr;
  std::deque<GtkNativeWindow*> first_loads_waiting_;
  guint head_start_timer_ = 0;
  // Work waiting for the first page of a window to start; the timer bounds the wait.
  struct StartWait {
    GtkBackend* backend = nullptr;
    GtkNativeWindow* window = nullptr;  // null once the window is gone
    std::function<void()> then;
    guint timer = 0;
  };
  static constexpr guint kFirstPageWaitMs = 1000;
  void schedule_start_wait(StartWait* wait, guint delay_ms);
  void end_start_wait(StartWait* wait);
  std::vector<std::unique_ptr<StartWait>> start_waits_;
  std::shared_ptr<WakeState> wake_ = std::make_shared<WakeState>();
  bool running_ = false;
  bool quit_requested_ = false;
  int send_follows_ = 0;
};

}  // namespace shell::gtk
