#pragma once
// One window of the shell: a GtkWindow holding one WebKitWebView, the page side of the bridge
// in every frame of it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;
class CallQueue;
class LoadWatch;
struct ReceivedCall;

class GtkNativeWindow final : public NativeWindow {
 public:
  static Result<std::unique_ptr<GtkNativeWindow>> create(GtkBackend& backend, const WindowOptions& options,
                                                         const std::string& url);
  ~GtkNativeWindow() override;
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  void show() override;
  void hide() override;
  void focus() override;
  void minimize() override;
  void unminimize() override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  bool is_maximized() const override;
  bool is_fullscreen() const override;
  void set_maximized(bool maximized) override;
  void set_fullscreen(bool fullscreen) override;
  PhysicalSize outer_size() const override;
  PhysicalSize inner_size() const override;
  PhysicalPosition outer_position() const override;
  double scale_factor() const override;
  std::optional<Monitor> current_monitor() const override;
  void set_outer_position(PhysicalPosition position) override;
  void set_inner_size(LogicalSize size) override;
  void eval(const std::string& script) override;
  void navigate(const std::string& url) override;
  std::string url() const override;
  void deliver_event(uint64_t handler, const Event& event) override;
  void answer(uint64_t callback, bool ok, const std::string& json_text) override;
  // The pages' window commands (gtk_window_commands.cpp).
  PhysicalPosition inner_position() const override;
  WindowFlags flags() const override;
  std::string title() const override;
  Theme theme() const override;
  void set_always_on_top(bool on_top) override;
  Status start_dragging() override;
  Status create_webview(const WebviewOptions& options, const std::string& url) override;
  std::vector<WebviewInfo> webviews() const override;
  void deliver_event_to(const std::string& webview, uint64_t handler, const Event& event) override;
  void deliver_events(const std::vector<EventDelivery>& deliveries) override;
  Status toggle_devtools(const std::string& webview) override;
  void set_menu(std::shared_ptr<const Menu> menu) override;  // page_menu.cpp

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  void toggle_fullscreen();
  void toggle_maximize() override;
  // Starts loading the window's first page (the backend decides when).
  void start_first_load();
  // Sends the answers and events waiting for the window's pages.
  void send_outgoing();

 private:
  GtkNativeWindow(GtkBackend& backend, const WindowOptions& options);
  void build(const WindowOptions& options, const std::string& url);
  int scale() const;
  bool is_mapped_on_screen() const;
  void request_focus();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);

  // The calls of one bridge message; each is refused with `refusal` when one is given.
  void page_calls(WebKitUserMessage* message, const std::string& webview_label, const char* refusal);
  void page_call(const std::string& webview_label, const char* url, const char* command, uint64_t key, GVariant* body);
  // Answers and events wait here, per web view, in order, and go to each page as one message.
  void queue_answer(const std::string& webview, uint64_t key, bool ok, const std::string& json_text);
  void queue_outgoing(const std::string& webview, GVariant* entry);
  // The window's own web view or one of its children, by label; null for none.
  WebKitWebView* view_of(const std::string& webview) const;  // gtk_window_commands.cpp
  void deliver_call(ReceivedCall call);
  // gtk_window_commands.cpp: what the window commands need of the window's widgets.
  void attach_commands(const WindowOptions& options);
  void detach_commands();
  struct ChildView;
  struct PointerPress {
    guint button = 0;
    guint32 time = 0;
    int root_x = 0, root_y = 0;
  };
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_theme_setting(GObject*, GParamSpec*, gpointer self);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
  void run_pending_scripts();

  GtkBackend& backend_;
  std::string label_;
  bool resizable_ = true;
  GtkWindow* window_ = nullptr;    // owned: destroyed with this object
  WebKitWebView* view_ = nullptr;  // a child of window_
  GdkWindowState state_ = GdkWindowState(0);
  bool focus_on_map_ = false;
  PhysicalPosition last_position_;
  PhysicalSize last_size_;
  bool configured_ = false;
  GdkRectangle size_{};  // inner size in logical pixels: as last configured or requested
  std::optional<std::string> pending_url_;  // the first page, until its load starts
  bool first_load_running_ = false;
  bool first_page_committed_ = false;
  std::vector<std::string> pending_scripts_;  // for the first page, until it is there
  uint64_t last_call_ = 0;
  struct PendingCall {
    std::string webview;
    uint64_t key = 0;  // the page's name for the call
  };
  std::map<uint64_t, PendingCall> calls_;  // unanswered calls, by callback id
  std::map<std::string, std::vector<GVariantPtr>> outgoing_;  // by web view label
  guint send_source_ = 0;
  std::shared_ptr<CallQueue> call_queue_;  // received calls, until the shell has them, in order
  std::unique_ptr<LoadWatch> load_watch_;  // failed loads of view_: the shell's page, retries
  GtkOverlay* overlay_ = nullptr;  // holds view_ and the child web views
  GtkWidget* content_ = nullptr;   // a column: the page's menu bar (if any) above overlay_
  GtkWidget* menu_bar_ = nullptr;  // a child of content_
  GObjectPtr<GtkAccelGroup> menu_accelerators_;  // the menu bar's
  WindowFlags flags_;               // as created; maximized, full screen and on-top follow the state
  std::optional<PointerPress> press_;  // the pointer button held down in the window
  std::vector<std::shared_ptr<ChildView>> children_;  // shared: the type is complete only in gtk_window_commands.cpp
  bool dark_ = false;
};

}  // namespace shell::gtk
