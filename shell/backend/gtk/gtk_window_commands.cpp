// The pages' window commands on the desktop backend: flags and state, dragging, the theme,
// child web views and the web inspector.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge_protocol.hpp"
#include "gtk_backend.hpp"
#include "gtk_window.hpp"

namespace shell::gtk {

// A web view the page adds on top of the window's own. children_ keeps it alive while its signal
// handlers hold a raw pointer to it as their data.
struct GtkNativeWindow::ChildView {
  GtkNativeWindow* owner = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;  // a child of the overlay
  WebviewOptions options;

  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    // Any other message name returns FALSE, so the view's other handlers still see it; only bridge
    // call batches are taken here.
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kCalls) != 0) return FALSE;
    auto* child = static_cast<ChildView*>(self);
    GtkBackend::SendAfter send(child->owner->backend_);
    // The label is copied first, so page_calls is given a value that no longer depends on the
    // child object.
    const std::string label = child->label;
    // No refusal is passed, so every call from a child view is handled.
    child->owner->page_calls(message, label, nullptr);
    return TRUE;
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* child = static_cast<ChildView*>(self);
    // Only the commit of a new document is reported to the host, by the child's label; the other
    // stages of the load are ignored.
    if (event == WEBKIT_LOAD_COMMITTED) {
      const std::string label = child->label;
      child->owner->backend_.host().page_replaced(label);
    }
  }
};

namespace {

// This is a case-insensitive search for "dark" anywhere in the text. Both "Adwaita-Dark" and
// "my-dark-theme" count, and null counts as not dark.
bool contains_dark(const char* text) {
  if (!text) return false;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("dark") != std::string::npos;
}

// The desktop's light or dark preference: the theme GTK was asked for (GTK_THEME, the theme
// setting, the application's preference for a dark variant).
bool desktop_prefers_dark() {
  // GTK_THEME comes before the settings: a dark name there answers true before the settings are
  // read.
  if (contains_dark(std::getenv("GTK_THEME"))) return true;
  GtkSettings* settings = gtk_settings_get_default();
  // Without default settings, as when there is no display, the answer is light.
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  // Either the explicit dark preference or a theme name containing "dark" is enough. g_object_get
  // hands back a copy of the name, which is freed below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  const bool dark = prefer_dark || contains_dark(theme_name);
  g_free(theme_name);
  return dark;
}

// Converts logical pixels to a whole widget measure, clamped to 0..65535 and rounded: -4.0 gives
// 0, 12.6 gives 13 and 70000 gives 65535.
int margin(double logical) { return static_cast<int>(std::lround(std::clamp(logical, 0.0, 65535.0))); }

}  // namespace

void GtkNativeWindow::attach_commands(const WindowOptions& options) {
  // These are the flags as the options asked for them, with enabled set to true. flags()
  // overwrites the ones GTK can report live.
  flags_ = WindowFlags{options.decorations, options.resizable, options.maximizable, options.minimizable,
                       options.closable, true, options.always_on_top, options.maximized, options.fullscreen};
  // Cached so that on_theme_setting reports only real changes.
  dark_ = desktop_prefers_dark();
  // The view must receive press and release events for press_ to be tracked, and start_dragging
  // depends on press_.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  // A move to a monitor with another scale factor is reported to the host with the new integer
  // scale.
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    // Either setting can change the light or dark answer, so both notify the same handler.
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting), this);
  }
}

// Handlers on the process-wide GtkSettings would otherwise keep calling into this object. Each
// child view has handlers whose data is the ChildView, and others whose data is this window; both
// kinds are removed.
void GtkNativeWindow::detach_commands() {
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
  for (auto& child : children_) g_signal_handlers_disconnect_by_data(child->view, child.get());
  for (auto& child : children_) g_signal_handlers_disconnect_by_data(child->view, this);
  // The child web views go with the window's widgets.
}

gboolean GtkNativeWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  // Only a single press is stored; double and triple press events leave the earlier press in
  // place. Root coordinates are rounded to whole pixels for the drag.
  if (event->type == GDK_BUTTON_PRESS) {
    window->press_ = PointerPress{event->button, event->time, static_cast<int>(std::lround(event->x_root)),
                                  static_cast<int>(std::lround(event->y_root))};
  }
  // Returning FALSE lets the page still receive the click.
  return FALSE;
}

gboolean GtkNativeWindow::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
  // Any release ends the press, so start_dragging refuses once the button has been let go.
  static_cast<GtkNativeWindow*>(self)->press_.reset();
  return FALSE;
}

void GtkNativeWindow::on_theme_setting(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  const bool dark = desktop_prefers_dark();
  // Both settings notify separately, and a change of theme name can leave the answer the same.
  // Only a real flip between light and dark reaches the host.
  if (dark == window->dark_) return;
  window->dark_ = dark;
  const std::string label = window->label_;
  window->backend_.host().window_event(label, WindowEvent::theme_changed(dark));
}

void GtkNativeWindow::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  const std::string label = window->label_;
  window->backend_.host().window_event(label, WindowEvent::scale_factor_changed(window->scale()));
}

PhysicalPosition GtkNativeWindow::inner_position() const {
  // GTK reports logical pixels, and multiplying by the integer scale gives physical ones: for
  // example, an origin of (100, 50) at scale 2 becomes (200, 100).
  const int s = scale();
  int x = 0, y = 0;
  // On screen, the GdkWindow's origin gives the content's place; before mapping, only the position
  // GTK keeps for the window is known.
  if (is_mapped_on_screen()) {
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_)), &x, &y);
  } else {
    gtk_window_get_position(window_, &x, &y);
  }
  return PhysicalPosition{x * s, y * s};
}

WindowFlags GtkNativeWindow::flags() const {
  // Options that GTK cannot report come from flags_; the rest are read live.
  WindowFlags out = flags_;
  out.decorated = gtk_window_get_decorated(window_);
  out.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window_));
  out.maximized = gtk_window_is_maximized(window_);
  out.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // On top is true when it was asked for, or when the window manager reports the window as kept
  // above.
  out.always_on_top = flags_.always_on_top || (state_ & GDK_WINDOW_STATE_ABOVE) != 0;
  return out;
}

std::string GtkNativeWindow::title() const {
  const char* text = gtk_window_get_title(window_);
  return text ? text : "";
}

// The preference is read afresh on each call rather than taken from dark_.
Theme GtkNativeWindow::theme() const { return desktop_prefers_dark() ? Theme::Dark : Theme::Light; }

void GtkNativeWindow::set_always_on_top(bool on_top) {
  // Recorded so that flags() reports on-top even before the window manager sets the ABOVE state.
  flags_.always_on_top = on_top;
  gtk_window_set_keep_above(window_, on_top);
}

Status GtkNativeWindow::start_dragging() {
  // Dragging needs a live press: a page's call succeeds only while a button is held in the window,
  // because the release clears press_.
  if (!press_) return make_error("no pointer button is held down in the window");
  const PointerPress press = *press_;
  // The window manager takes the pointer from here on; its release never reaches us.
  press_.reset();
  // The stored button, root position and event time let the window manager tie the move to that
  // press.
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), press.root_x, press.root_y, press.time);
  return {};
}

Status GtkNativeWindow::create_webview(const WebviewOptions& options, const std::string& url) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Every host page script is injected at document start in all frames, through a fresh content
  // manager used by this child alone.
  for (const std::string& script : backend_.host().page_scripts()) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  // A shared_ptr is used because ChildView is complete only in this file. children_ keeps it alive
  // as the handlers' data.
  auto child = std::make_shared<ChildView>();
  child->owner = this;
  child->label = options.label;
  child->options = options;
  child->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                             "user-content-manager", content, nullptr));
  // The view was constructed with the content manager, so the local reference is dropped here.
  g_object_unref(content);
  GtkWidget* widget = GTK_WIDGET(child->view);
  // Aligned to the overlay's top-left corner, so the margins place the child at options.x and
  // options.y in logical pixels.
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_margin_start(widget, margin(options.x));
  gtk_widget_set_margin_top(widget, margin(options.y));
  // The size is at least 1×1: a width of 0 or less still gives a widget one pixel wide.
  gtk_widget_set_size_request(widget, std::max(1, margin(options.width)), std::max(1, margin(options.height)));
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(child->view, "user-message-received", G_CALLBACK(ChildView::on_user_message), child.get());
  g_signal_connect(child->view, "load-changed", G_CALLBACK(ChildView::on_load_changed), child.get());
  // Presses in a child count for start_dragging just like presses in the window's own view.
  g_signal_connect(child->view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(child->view, "button-release-event", G_CALLBACK(on_button_release), this);
  gtk_overlay_add_overlay(overlay_, widget);
  gtk_widget_show(widget);
  // The load starts before the child is listed, and the call always reports success.
  webkit_web_view_load_uri(child->view, url.c_str());
  children_.push_back(std::move(child));
  return {};
}

std::vector<WebviewInfo> GtkNativeWindow::webviews() const {
  const int s = scale();
  std::vector<WebviewInfo> out;
  for (const auto& child : children_) {
    // An overlay child's allocation is relative to its own window: ask where it is in the overlay.
    GtkWidget* widget = GTK_WIDGET(child->view);
    GtkAllocation a{};
    gtk_widget_get_allocation(widget, &a);
    int x = margin(child->options.x), y = margin(child->options.y);
    // A realized widget with a real width is measured within the overlay. Otherwise the requested
    // place and size are reported; for example, a child asked for at x 10 with width 300 reports x
    // 10 and width 300, times the scale, before it is drawn.
    const bool allocated = gtk_widget_get_realized(widget) && a.width > 1 &&
                           gtk_widget_translate_coordinates(widget, GTK_WIDGET(overlay_), 0, 0, &x, &y);
    const int w = allocated ? a.width : margin(child->options.width);
    const int h = allocated ? a.height : margin(child->options.height);
    // Negative widths and heights are clamped to 0 before scaling to physical pixels.
    out.push_back(WebviewInfo{child->label, PhysicalPosition{x * s, y * s},
                              PhysicalSize{static_cast<uint32_t>(std::max(0, w) * s), static_cast<uint32_t>(std::max(0, h) * s)}});
  }
  return out;
}

void GtkNativeWindow::deliver_event_to(const std::string& webview, uint64_t handler, const Event& event) {
  deliver_events({EventDelivery{webview, handler, std::make_shared<const Event>(event)}});
}

// The window's own label is checked first, then the children in creation order. The first match
// wins, and an unknown label gives null.
WebKitWebView* GtkNativeWindow::view_of(const std::string& webview) const {
  if (webview == label_) return view_;
  for (const auto& child : children_) {
    if (child->label == webview) return child->view;
  }
  return nullptr;
}

void GtkNativeWindow::deliver_events(const std::vector<EventDelivery>& deliveries) {
  // They join the answers waiting for their pages; the module hands each document its events
  // in one call.
  for (const auto& d : deliveries) {
    // An event for a label that names no view in this window is dropped.
    if (!view_of(d.webview)) continue;
    // The entry's layout is the handler, the event id, the event name and the payload text. It is
    // queued after anything already waiting for that view.
    queue_outgoing(d.webview, g_variant_new("(ttss)", guint64{d.handler}, guint64{d.event->id}, d.event->name.c_str(),
                                            d.event->payload.c_str()));
  }
}

// Without SHELL_GTK_DEVTOOLS at build time, every call fails with kDevtoolsOff.
Status GtkNativeWindow::toggle_devtools(const std::string& webview) {
#ifdef SHELL_GTK_DEVTOOLS
  WebKitWebView* view = view_of(webview);
  if (!view) return make_error("webview not found: " + webview);
  // Developer extras must be on before the inspector can be shown, and they stay on afterwards.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // An inspector that has a web view of its own is open, so the toggle closes it; otherwise the
  // toggle opens it.
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return {};
#else
  (void)webview;
  return make_error(kDevtoolsOff);
#endif
}

}  // namespace shell::gtk
