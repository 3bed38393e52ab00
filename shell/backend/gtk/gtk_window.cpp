/*
 * Builds and runs one shell window: a GtkWindow holding a vertical box, a GtkOverlay and a
 * WebKitWebView, set up from WindowOptions. Page calls arrive as WebKit user messages, pass
 * through a CallQueue to the host, and their answers, together with events, collect per web view
 * label in outgoing_ until send_outgoing batches them into messages to the page. The first page
 * load is handed to the backend, which starts it in turn through start_first_load, and scripts
 * given before the first page commits wait in pending_scripts_. GTK signals become host window
 * events, and window-state events keep state_, from which the minimized, maximized and fullscreen
 * queries read.
 */
#include "gtk_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app_menu.hpp"
#include "bridge_protocol.hpp"
#include "call_queue.hpp"
#include "compat.hpp"
#include "gtk_backend.hpp"
#include "load_watch.hpp"
#include "monitors.hpp"

namespace shell::gtk {

namespace {

int logical(double value) { return static_cast<int>(std::lround(std::max(0.0, value))); }

// Wraps tightly packed 8-bit RGBA in a new pixbuf the caller must unref, or returns null when a
// side is zero or the byte count is not width × height × 4 (a 2×3 image needs 24 bytes); the
// product is taken in size_t so large sides do not overflow.
GdkPixbuf* pixbuf_of(const ImageView& image) {
  const size_t expected = size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  // The pixbuf holds its own reference to the bytes, so ours can go.
  g_bytes_unref(bytes);
  return pixbuf;
}

// A window the user cannot resize keeps exactly the size it is given: its minimum and maximum
// size are that size. (GTK would size a window it may not resize to its content's natural
// size, which for a web view follows the page.)
void fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

// Only the label, resizability and requested logical size are kept here; everything on the GTK
// side is made in build, which create calls right after.
GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, const WindowOptions& options)
    : backend_(backend),
      label_(options.label),
      resizable_(options.resizable),
      size_{0, 0, logical(options.width), logical(options.height)} {}

Result<std::unique_ptr<GtkNativeWindow>> GtkNativeWindow::create(GtkBackend& backend, const WindowOptions& options,
                                                                 const std::string& url) {
  // An empty label is refused before any widget exists; the label names the window to the host in
  // every event and message.
  if (options.label.empty()) return make_error("a window needs a label");
  std::unique_ptr<GtkNativeWindow> window(new GtkNativeWindow(backend, options));
  window->build(options, url);
  return window;
}

void GtkNativeWindow::build(const WindowOptions& options, const std::string& url) {
  // GTK owns the toplevel; the destructor ends it with gtk_widget_destroy.
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* widget = GTK_WIDGET(window_);
  gtk_window_set_title(window_, options.title.c_str());
  // The label names the window to the window system too (WM_WINDOW_ROLE).
  gtk_window_set_role(window_, options.label.c_str());
  gtk_window_set_default_size(window_, logical(options.width), logical(options.height));
  gtk_window_set_resizable(window_, TRUE);  // a fixed size comes from the size hints below
  gtk_window_set_decorated(window_, options.decorations);
  gtk_window_set_deletable(window_, options.closable);
  gtk_window_set_keep_above(window_, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, options.skip_pager);
  if (options.type == WindowType::Utility) gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_focus_on_map(window_, options.focus);
  if (options.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // A move needs both coordinates; with only one given, the window is placed by the window
  // manager.
  if (options.x && options.y) {
    gtk_window_move(window_, static_cast<int>(std::lround(*options.x)), static_cast<int>(std::lround(*options.y)));
  }
  if (options.transparent) {
    // An RGBA visual and no background of our own: the page draws the whole window.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_window_get_screen(window_))) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  if (options.icon) {
    if (GdkPixbuf* icon = pixbuf_of(*options.icon)) {
      gtk_window_set_icon(window_, icon);
      g_object_unref(icon);
    }
  }

  // Every script the host gives is injected at document start in all frames, and the manager is
  // set on the view at construction, so the very first page already has them.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& script : backend_.host().page_scripts()) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  // A second window of the program's own pages shares the first one's web process.
  if (WebKitWebView* related = backend_.related_view_for(url)) {
    // A related view takes its web context from the view it is related to, so no web-context is
    // passed here.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                         "user-content-manager", content, nullptr));
  }
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  // Watches this view's loads; url() and the call refusal below ask it whether the shell's failure
  // page is showing.
  load_watch_ = std::make_unique<LoadWatch>(view_, label_);
  // Calls leave the queue through deliver_call on this object; the destructor closes the queue
  // before the object goes.
  call_queue_ = std::make_shared<CallQueue>([this](ReceivedCall call) { deliver_call(std::move(call)); });
  if (options.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // A window of fixed size gets its size hints now, before it is first mapped.
  if (!options.resizable) fix_size(window_, logical(options.width), logical(options.height));
  // An overlay, so that a page can put further web views on top of the window's own.
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  // A column, so that a page can give the window a menu bar above its content.
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed at the end with expand and fill, so the overlay takes all free space and anything
  // packed at the start sits above it.
  gtk_box_pack_end(GTK_BOX(content_), GTK_WIDGET(overlay_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), content_);
  gtk_widget_show(content_);
  gtk_widget_show(GTK_WIDGET(overlay_));
  attach_commands(options);

  // Lets code holding only the GtkWindow, such as the app menu, find this object; the destructor
  // clears it again.
  g_object_set_data(G_OBJECT(window_), AppMenu::kWindowKey, this);
  // Every handler gets this object as its data, which is how the destructor disconnects them all
  // at once.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  backend_.menu().attach(*this);
  backend_.window_opened(this);

  // Set before the window joins the backend's queue of first loads: start_first_load reads it when
  // the turn comes, and until then navigate replaces it and url reports it.
  pending_url_ = url;
  backend_.request_first_load(this);
  gtk_widget_show(GTK_WIDGET(view_));
  // Realizing makes the GdkWindow that gdk_window_set_functions below needs while the window is
  // still hidden.
  gtk_widget_realize(widget);
  // What the window manager offers for the window: only what its settings allow.
  if (!options.resizable || !options.maximizable || !options.minimizable || !options.closable) {
    // Example: not resizable, but minimizable and closable, gives MOVE | MINIMIZE | CLOSE;
    // maximizing needs resizing too, so it is left out.
    int functions = GDK_FUNC_MOVE;
    if (options.resizable) functions |= GDK_FUNC_RESIZE;
    if (options.resizable && options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (options.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (options.closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
  }
  if (options.maximized) gtk_window_maximize(window_);
  if (options.fullscreen) gtk_window_fullscreen(window_);
  // Focus is asked only for a window shown here; focus() returns early on a hidden one.
  if (options.visible) {
    show();
    if (options.focus) focus();
  }
}

// The order matters: the backend forgets the window, signal handlers and the window-key data are
// removed and the call queue is closed, so nothing calls back into this object while the last
// entries go out and the widget, with the view inside it, is destroyed.
GtkNativeWindow::~GtkNativeWindow() {
  backend_.window_closed(this);
  detach_commands();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_set_data(G_OBJECT(window_), AppMenu::kWindowKey, nullptr);
  call_queue_->close();
  // The pages hear what they were given before the window goes (an exit, for one); their
  // calls still unanswered go with them.
  send_outgoing();
  calls_.clear();
  load_watch_.reset();
  gtk_widget_destroy(GTK_WIDGET(window_));
}

// GTK's integer scale factor, never below 1; every logical to physical conversion in this file
// multiplies by it.
int GtkNativeWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

// True only when the GdkWindow exists, GTK counts the widget mapped and the window system has not
// withdrawn it; the size and position queries use live geometry only then.
bool GtkNativeWindow::is_mapped_on_screen() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk && gtk_widget_get_mapped(GTK_WIDGET(window_)) && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN);
}

void GtkNativeWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

void GtkNativeWindow::hide() {
  // A hidden window must not grab focus when shown again later, so a pending focus-on-map is
  // dropped.
  focus_on_map_ = false;
  gtk_widget_hide(GTK_WIDGET(window_));
}

void GtkNativeWindow::focus() {
  // A hidden or minimized window stays as it is.
  if (!is_visible() || is_minimized()) return;
  request_focus();
}

void GtkNativeWindow::request_focus() {
  // The time of the event now being handled (GDK_CURRENT_TIME when there is none) goes with the
  // request to the window manager.
  const guint32 time = gtk_get_current_event_time();
  gtk_window_present_with_time(window_, time);
  // Input focus can only go to a window the X server has mapped; until then, ask again on map.
  if (!is_mapped_on_screen()) focus_on_map_ = true;
}

void GtkNativeWindow::minimize() { gtk_window_iconify(window_); }
void GtkNativeWindow::unminimize() { gtk_window_deiconify(window_); }

bool GtkNativeWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
// These read state_, which changes only on window-state events, so a request to minimize, maximize
// or go fullscreen shows here once the window manager reports it.
bool GtkNativeWindow::is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool GtkNativeWindow::is_focused() const { return gtk_window_is_active(window_); }
bool GtkNativeWindow::is_maximized() const { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
bool GtkNativeWindow::is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

void GtkNativeWindow::set_maximized(bool maximized) {
  if (maximized) {
    gtk_window_maximize(window_);
  } else {
    gtk_window_unmaximize(window_);
  }
}

void GtkNativeWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

// The web Notification API: local pages may show notifications, other pages may not. Other
// kinds of request go on to the next handler (by default: denied).
gboolean GtkNativeWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  auto* window = static_cast<GtkNativeWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  // The decision rests on the URI the view shows when the request arrives; a view with no URI is
  // denied.
  if (uri && window->backend_.host().is_local_page(uri)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

PhysicalSize GtkNativeWindow::outer_size() const {
  // Frame extents include the window manager's decorations, in logical pixels, hence the scale;
  // before mapping there is no frame to measure and the inner size stands in.
  const int s = scale();
  if (is_mapped_on_screen()) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_)), &frame);
    return PhysicalSize{static_cast<uint32_t>(frame.width * s), static_cast<uint32_t>(frame.height * s)};
  }
  return inner_size();
}

PhysicalSize GtkNativeWindow::inner_size() const {
  const int s = scale();
  int width = size_.width, height = size_.height;
  // Before mapping, size_ holds the size last asked for or last configured; 800×600 at scale 2
  // reports 1600×1200.
  if (is_mapped_on_screen()) gtk_window_get_size(window_, &width, &height);
  return PhysicalSize{static_cast<uint32_t>(std::max(0, width) * s), static_cast<uint32_t>(std::max(0, height) * s)};
}

PhysicalPosition GtkNativeWindow::outer_position() const {
  const int s = scale();
  if (is_mapped_on_screen()) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_)), &frame);
    return PhysicalPosition{frame.x * s, frame.y * s};
  }
  // Unmapped, GTK's own position for the window is used, scaled the same way.
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return PhysicalPosition{x * s, y * s};
}

double GtkNativeWindow::scale_factor() const { return scale(); }

std::optional<Monitor> GtkNativeWindow::current_monitor() const {
  return monitor_of(gtk_widget_get_window(GTK_WIDGET(window_)));
}

void GtkNativeWindow::set_outer_position(PhysicalPosition position) {
  const int s = scale();
  // Integer division truncates: physical (301, 150) at scale 2 moves the window to logical (150,
  // 75).
  gtk_window_move(window_, position.x / s, position.y / s);
}

void GtkNativeWindow::set_inner_size(LogicalSize size) {
  // At least 1×1 logical pixel: a width of 0.2 rounds to 0 and is raised to 1.
  const int width = std::max(1, logical(size.width));
  const int height = std::max(1, logical(size.height));
  // Remembered so inner_size has an answer before the window is mapped.
  size_ = GdkRectangle{0, 0, width, height};
  // The hints of a fixed-size window must follow, or its old minimum and maximum would hold it at
  // the old size.
  if (!resizable_) fix_size(window_, width, height);
  gtk_window_resize(window_, width, height);
}

void GtkNativeWindow::eval(const std::string& script) {
  // A script for the window's page waits until its first page is there.
  if (!first_page_committed_) {
    pending_scripts_.push_back(script);
    return;
  }
  send_outgoing();  // what the page was given before the script reaches it first
  // No cancellable and no callback, so the script's result and errors are not reported back.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkNativeWindow::navigate(const std::string& url) {
  if (pending_url_) {
    pending_url_ = url;  // the first page has not started loading: this one takes its place
    return;
  }
  send_outgoing();  // the page that is leaving gets what it was given
  webkit_web_view_load_uri(view_, url.c_str());
}

std::string GtkNativeWindow::url() const {
  if (pending_url_) return *pending_url_;
  // In place of a page that failed, the window is still on its way to that page.
  if (load_watch_->showing_failure_page() && load_watch_->failure()) return load_watch_->failure()->url;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void GtkNativeWindow::start_first_load() {
  // Runs once: the url is taken out of pending_url_, so later navigate calls load directly.
  if (!pending_url_) return;
  const std::string url = std::move(*pending_url_);
  pending_url_.reset();
  // Marks that the backend awaits this load's finish through first_load_done, after which the next
  // window's first load may start.
  first_load_running_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
}

void GtkNativeWindow::run_pending_scripts() {
  // Set before the loop, so eval sends each script at once instead of queueing it again.
  first_page_committed_ = true;
  // The queue is moved out and emptied before the scripts run, in the order they were given.
  std::vector<std::string> scripts = std::move(pending_scripts_);
  pending_scripts_.clear();
  for (const std::string& script : scripts) eval(script);
}

void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  // The host hears of every committed page, the first and each later one.
  if (event == WEBKIT_LOAD_COMMITTED) {
    const std::string label = window->label_;
    window->backend_.host().page_replaced(label);
  }
  // Scripts for the first page wait for a page of the program's, not the shell's page that
  // stands in for a load that failed.
  if (event == WEBKIT_LOAD_COMMITTED && !window->first_page_committed_ && !window->load_watch_->showing_failure_page()) {
    window->run_pending_scripts();
  }
  // Only the first load reports here; the flag is cleared so later pages' finishes do not report
  // again.
  if (window->first_load_running_ && event == WEBKIT_LOAD_FINISHED) {
    window->first_load_running_ = false;
    window->backend_.first_load_done(window);
  }
  // Either event ends any wait for this window's first page; a load that fails before committing
  // still finishes.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) window->backend_.page_started(window);
}

// Events are addressed with the window's own label, that of its main web view.
void GtkNativeWindow::deliver_event(uint64_t handler, const Event& event) { deliver_event_to(label_, handler, event); }

void GtkNativeWindow::answer(uint64_t callback, bool ok, const std::string& json_text) {
  // An unknown callback, such as one already answered or dropped when the window closed, is
  // ignored; erasing the entry makes a second answer do nothing.
  auto it = calls_.find(callback);
  if (it == calls_.end()) return;
  PendingCall call = std::move(it->second);
  calls_.erase(it);
  // The answer goes back to the web view that called, under the key that page gave the call.
  queue_answer(call.webview, call.key, ok, json_text);
}

void GtkNativeWindow::queue_answer(const std::string& webview, uint64_t key, bool ok, const std::string& json_text) {
  // Each entry is a (uint64 key, boolean ok, string json) tuple.
  queue_outgoing(webview, g_variant_new("(tbs)", guint64{key}, gboolean{ok}, json_text.c_str()));
}

void GtkNativeWindow::queue_outgoing(const std::string& webview, GVariant* entry) {
  // Sinking the floating variant gives the queue its reference; entries are grouped by web view
  // label in the order they were queued.
  outgoing_[webview].emplace_back(g_variant_ref_sink(entry));
  // What is queued goes when the work at hand is done; this is for anything answered outside
  // of such work.
  if (!send_source_ && !backend_.send_follows()) {
    // High priority, so the entries go ahead of ordinary pending events; send_source_ keeps a
    // second idle source from being added.
    send_source_ = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          auto* window = static_cast<GtkNativeWindow*>(self);
          // Cleared before sending, so send_outgoing does not try to remove the source that is
          // running now, which ends by returning G_SOURCE_REMOVE.
          window->send_source_ = 0;
          window->send_outgoing();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void GtkNativeWindow::send_outgoing() {
  // A direct send makes the scheduled idle send unneeded.
  if (send_source_) {
    g_source_remove(send_source_);
    send_source_ = 0;
  }
  if (outgoing_.empty()) return;
  // Swapped out first, so entries queued while these go out wait for the next send.
  auto outgoing = std::move(outgoing_);
  outgoing_.clear();
  for (auto& [webview, entries] : outgoing) {
    WebKitWebView* view = view_of(webview);
    // Entries for a web view label that no longer resolves to a view are dropped.
    if (!view) continue;
    // Each message carries at most kMaxEntriesPerMessage entries: two and a half times that many
    // make three messages, the last half full.
    for (size_t first = 0; first < entries.size(); first += bridge::kMaxEntriesPerMessage) {
      const size_t end = std::min(entries.size(), first + bridge::kMaxEntriesPerMessage);
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (size_t i = first; i < end; ++i) g_variant_builder_add(&builder, "v", entries[i].get());
      webkit_web_view_send_message_to_page(
          view, webkit_user_message_new(bridge::kDeliveries, g_variant_new("(av)", &builder)), nullptr, nullptr,
          nullptr);
    }
  }
}

void GtkNativeWindow::toggle_fullscreen() {
  // Decides from state_, the state last reported by a window-state event.
  if (state_ & GDK_WINDOW_STATE_FULLSCREEN) {
    gtk_window_unfullscreen(window_);
  } else {
    gtk_window_fullscreen(window_);
  }
}

void GtkNativeWindow::toggle_maximize() {
  // Asks GTK whether the window is maximized instead of reading state_.
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

void GtkNativeWindow::page_calls(WebKitUserMessage* message, const std::string& webview_label, const char* refusal) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // A message of any other shape is dropped unanswered.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kCallsType))) return;
  GVariantPtr list(g_variant_get_child_value(parameters, 0));
  const gsize count = g_variant_n_children(list.get());
  for (gsize i = 0; i < count; ++i) {
    const char* url = nullptr;
    const char* command = nullptr;
    guint64 key = 0;
    GVariant* raw_body = nullptr;
    // The & formats borrow the strings from list, valid while it lives; the body comes with its
    // own reference, which body releases.
    g_variant_get_child(list.get(), i, "(&s&stv)", &url, &command, &key, &raw_body);
    GVariantPtr body(raw_body);
    // With a refusal, every call in the message is still answered, as a failure carrying the
    // refusal text as a JSON string.
    if (refusal) {
      queue_answer(webview_label, key, false, nlohmann::json(refusal).dump());
    } else {
      page_call(webview_label, url, command, key, body.get());
    }
  }
}

void GtkNativeWindow::page_call(const std::string& webview_label, const char* url, const char* command, uint64_t key,
                                GVariant* body) {
  auto refuse = [&](const char* text) { queue_answer(webview_label, key, false, nlohmann::json(text).dump()); };
  // An over-long command name is refused before anything is recorded, so it takes no id.
  if (std::strlen(command) > bridge::kMaxCommandBytes) return refuse("command name too long");
  ReceivedCall call{0, webview_label, url, command, {}, std::nullopt};
  // A string body is JSON text and a bytestring is raw bytes; any other type is refused.
  const bool json = g_variant_is_of_type(body, G_VARIANT_TYPE_STRING);
  if (json) {
    // Read below, on a worker when it is big.
  } else if (g_variant_is_of_type(body, G_VARIANT_TYPE_BYTESTRING)) {
    gsize length = 0;
    const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(body, &length, 1));
    // Bodies over kMaxBodyBytes are refused; smaller ones are copied, since the variant is
    // released once the caller returns.
    if (length > bridge::kMaxBodyBytes) return refuse("the arguments are too large");
    call.body = std::vector<uint8_t>(bytes, bytes + length);
  } else {
    return refuse("malformed bridge message");
  }

  // Ids count up from 1 per window; calls_ maps each to the calling web view and its key so answer
  // can route the reply.
  call.id = ++last_call_;
  calls_.emplace(call.id, PendingCall{webview_label, key});
  if (json) {
    call_queue_->push_json(std::move(call), body);
  } else {
    call_queue_->push(std::move(call));
  }
}

void GtkNativeWindow::deliver_call(ReceivedCall call) {
  // A call the queue refused is answered through answer, which also drops its entry in calls_.
  if (call.refusal) {
    answer(call.id, false, nlohmann::json(*call.refusal).dump());
    return;
  }
  // The call may close this window (and destroy this object) before it returns.
  const std::string label = label_;
  BackendHost& host = backend_.host();
  // Everything needed is copied to locals first, since only those stay valid if the host closes
  // the window.
  host.page_message(label, call.webview_label, call.url, PageMessage{call.id, std::move(call.command), std::move(call.body)});
}

gboolean GtkNativeWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  // Messages of other names return FALSE, so other handlers may take them.
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::kCalls) != 0) return FALSE;
  auto* window = static_cast<GtkNativeWindow*>(self);
  GtkBackend::SendAfter send(window->backend_);  // the answers given at once go in one message
  // The shell's own page for a failed load calls nothing.
  const char* refusal = window->load_watch_->showing_failure_page() ? "the page may not call the program" : nullptr;
  window->page_calls(message, window->label_, refusal);
  // TRUE marks the message handled.
  return TRUE;
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  // The handlers may cancel the close; if not, the shell drops this window, which destroys it.
  const std::string label = window->label_;
  BackendHost& host = window->backend_.host();
  host.window_event(label, WindowEvent::close_requested());
  // TRUE stops GTK from destroying the window itself.
  return TRUE;
}

gboolean GtkNativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  const std::string label = window->label_;
  window->backend_.host().window_event(label, WindowEvent::focus_changed(true));
  // FALSE lets GTK's own focus handling run too.
  return FALSE;
}

gboolean GtkNativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  const std::string label = window->label_;
  window->backend_.host().window_event(label, WindowEvent::focus_changed(false));
  return FALSE;
}

gboolean GtkNativeWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  // Set by request_focus while the window was not yet mapped; the focus is asked once, now that
  // the window can take it.
  if (window->focus_on_map_) {
    window->focus_on_map_ = false;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window_))) gdk_window_focus(gdk, GDK_CURRENT_TIME);
  }
  return FALSE;
}

gboolean GtkNativeWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  const int s = window->scale();
  // Event sizes are logical; like the getters, the events report them scaled, so 400×300 at scale
  // 2 becomes 800×600.
  const PhysicalSize size{static_cast<uint32_t>(std::max(0, event->width) * s),
                          static_cast<uint32_t>(std::max(0, event->height) * s)};
  const PhysicalPosition position = window->outer_position();
  // The first configure reports both a move and a resize; later ones report only what changed.
  const bool moved = !window->configured_ || position != window->last_position_;
  const bool resized = !window->configured_ || size != window->last_size_;
  window->configured_ = true;
  window->last_position_ = position;
  window->last_size_ = size;
  // size_ keeps logical pixels, the same unit set_inner_size writes.
  window->size_.width = event->width;
  window->size_.height = event->height;
  // Copied first, since host handlers may close the window.
  const std::string label = window->label_;
  BackendHost& host = window->backend_.host();
  if (moved) host.window_event(label, WindowEvent::moved(position));
  if (resized) host.window_event(label, WindowEvent::resized(size));
  return FALSE;
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // The whole new state replaces the cached one, read by is_minimized, is_maximized, is_fullscreen
  // and toggle_fullscreen.
  static_cast<GtkNativeWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

}  // namespace shell::gtk
