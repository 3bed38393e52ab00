#include "gtk_backend.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "app_menu.hpp"
#include "compat.hpp"
#include "gtk_window.hpp"
#include "load_watch.hpp"
#include "menu_bar_icon.hpp"
#include "monitors.hpp"
#include "shell/xdg_dirs.hpp"
#include "trusted_certificate.hpp"
#include "web_notifications.hpp"

namespace shell::gtk {

namespace {

constexpr const char kWebProcessModule[] = "libshell_gtk_bridge.so";
constexpr guint kFirstLoadHeadStartMs = 3000;

// Where the web-process module lies: beside an installed program (the program's own folder
// under <prefix>/<libdir>, found from the executable's folder wherever the tree was put), else
// in the build tree.
std::string web_process_dir() {
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe) {
    GCharPtr bin(g_path_get_dirname(exe.get()));
    GCharPtr installed(g_build_filename(bin.get(), SHELL_GTK_WEB_PROCESS_FROM_BINDIR, nullptr));
    GCharPtr module(g_build_filename(installed.get(), kWebProcessModule, nullptr));
    if (g_file_test(module.get(), G_FILE_TEST_IS_REGULAR)) return installed.get();
  }
  return SHELL_GTK_WEB_PROCESS_DIR;
}

}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  if (head_start_timer_) g_source_remove(head_start_timer_);
  for (auto& wait : start_waits_) {
    if (wait->timer) g_source_remove(wait->timer);
  }
  {
    std::lock_guard lock(wake_->mutex);
    wake_->host = nullptr;
    wake_->backend = nullptr;
  }
}

Status GtkBackend::init(BackendHost& host, const AppContext& context) {
  host_ = &host;
  {
    std::lock_guard lock(wake_->mutex);
    wake_->host = &host;
    wake_->backend = this;
  }
  // The menu-bar icon and window placement are X11's; under Wayland this runs through Xwayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return make_error(std::string("cannot open the X11 display ") + (display ? display : "(DISPLAY is not set)"));
  }
  const std::string& name = context.config.product_name.empty() ? context.package_info.name : context.config.product_name;
  if (!name.empty()) g_set_application_name(name.c_str());
  if (auto status = create_web_context(context); !status.ok()) return status;
  menu_ = std::make_unique<AppMenu>(*this, name, context.config.version);
  return {};
}

Status GtkBackend::create_web_context(const AppContext& context) {
  const std::string module_dir = web_process_dir();
  GCharPtr module(g_build_filename(module_dir.c_str(), kWebProcessModule, nullptr));
  if (!g_file_test(module.get(), G_FILE_TEST_IS_REGULAR)) {
    return make_error(std::string("the shell's web-process module is missing: ") + module.get());
  }

  // Pages keep their storage (cookies, local storage) per application, in its data directory.
  WebKitWebsiteDataManager* data = nullptr;
  const std::string& identifier = context.config.identifier;
  if (identifier.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string data_dir = xdg::data_home() + "/" + identifier + "/webview";
    const std::string cache_dir = xdg::cache_home() + "/" + identifier + "/webview";
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
    // WebKit keeps cookies in memory unless told where to store them: without this, every
    // restart would sign the user out of a web application that keeps its session in cookies.
    if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) {
      g_printerr("cannot make the folder %s for the pages' storage: %s\n", data_dir.c_str(), g_strerror(errno));
    }
    const std::string cookies = data_dir + "/cookies.sqlite";
    WebKitCookieManager* cookie_manager = webkit_website_data_manager_get_cookie_manager(data);
    webkit_cookie_manager_set_persistent_storage(cookie_manager, cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_cookie_manager_set_accept_policy(cookie_manager, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  }
  // A certificate the system does not trust fails the load; there is no way to proceed.
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);
  webkit_web_context_set_web_extensions_directory(web_context_.get(), module_dir.c_str());
  // Pages of the shell's own, such as the one that stands in for a page that failed to load.
  webkit_web_context_register_uri_scheme(web_context_.get(), kInternalScheme, LoadWatch::serve_internal_page, nullptr,
                                         nullptr);
  trust_local_certificate(web_context_.get(), context.config.frontend_url);
  allow_web_notifications(web_context_.get(), context.config.frontend_url);
  return {};
}

void GtkBackend::run() {
  if (quit_requested_) return;
  running_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        if (backend->running_) backend->host_->loop_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  running_ = false;
}

void GtkBackend::on_first_page_started(const std::string& window_label, std::function<void()> then) {
  auto wait = std::make_unique<StartWait>();
  wait->backend = this;
  wait->then = std::move(then);
  for (GtkNativeWindow* window : windows_) {
    if (window->label() == window_label) wait->window = window;
  }
  // No such window: nothing to wait for, but still not within the caller's turn.
  schedule_start_wait(wait.get(), wait->window ? kFirstPageWaitMs : 0);
  start_waits_.push_back(std::move(wait));
}

void GtkBackend::schedule_start_wait(StartWait* wait, guint delay_ms) {
  if (wait->timer) g_source_remove(wait->timer);
  wait->timer = g_timeout_add(
      delay_ms,
      [](gpointer data) -> gboolean {
        auto* due = static_cast<StartWait*>(data);
        due->timer = 0;
        due->backend->end_start_wait(due);
        return G_SOURCE_REMOVE;
      },
      wait);
}

void GtkBackend::end_start_wait(StartWait* wait) {
  auto it = std::find_if(start_waits_.begin(), start_waits_.end(), [&](const auto& w) { return w.get() == wait; });
  if (it == start_waits_.end()) return;
  std::unique_ptr<StartWait> done = std::move(*it);
  start_waits_.erase(it);
  if (done->timer) g_source_remove(done->timer);
  if (!quit_requested_) done->then();
}

void GtkBackend::page_started(GtkNativeWindow* window) {
  std::vector<StartWait*> ready;
  for (auto& wait : start_waits_) {
    if (wait->window == window) ready.push_back(wait.get());
  }
  for (StartWait* wait : ready) end_start_wait(wait);
}

void GtkBackend::quit() {
  quit_requested_ = true;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void GtkBackend::wake() {
  auto state = wake_;
  {
    std::lock_guard lock(state->mutex);
    if (!state->host || state->pending) return;
    state->pending = true;
  }
  // Always a source of its own, never a call in place: wake() may be called on the main thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        WakeState& wake = **static_cast<std::shared_ptr<WakeState>*>(data);
        BackendHost* host = nullptr;
        GtkBackend* backend = nullptr;
        {
          std::lock_guard lock(wake.mutex);
          wake.pending = false;
          host = wake.host;
          backend = wake.backend;
        }
        if (!host || !backend) return G_SOURCE_REMOVE;
        // What the queued work answers and emits goes to the pages at its end, one message each.
        GtkBackend::SendAfter send(*backend);
        host->run_queued();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<WakeState>(std::move(state)),
      [](gpointer data) { delete static_cast<std::shared_ptr<WakeState>*>(data); });
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(const WindowOptions& options, const std::string& url) {
  auto window = GtkNativeWindow::create(*this, options, url);
  if (!window.ok()) return std::move(window).take_error();
  return std::unique_ptr<NativeWindow>(std::move(window).value());
}

Result<std::unique_ptr<NativeTrayIcon>> GtkBackend::create_tray_icon(const TrayIconOptions& options) {
  return create_menu_bar_icon(*host_, options);
}

std::vector<Monitor> GtkBackend::monitors() const { return all_monitors(gdk_display_get_default()); }

std::optional<Monitor> GtkBackend::primary_monitor() const {
  return gtk::primary_monitor(gdk_display_get_default());
}

void GtkBackend::window_opened(GtkNativeWindow* window) { windows_.push_back(window); }

void GtkBackend::send_outgoing() {
  for (GtkNativeWindow* window : windows_) window->send_outgoing();
}

WebKitWebView* GtkBackend::related_view_for(const std::string& url) const {
  if (!host_->is_local_page(url)) return nullptr;
  for (GtkNativeWindow* window : windows_) {
    if (host_->is_local_page(window->url())) return window->web_view();
  }
  return nullptr;
}

void GtkBackend::window_closed(GtkNativeWindow* window) {
  std::erase(windows_, window);
  // Its page will not start: what waited for it runs once the loop is back.
  for (auto& wait : start_waits_) {
    if (wait->window != window) continue;
    wait->window = nullptr;
    schedule_start_wait(wait.get(), 0);
  }
  std::erase(first_loads_waiting_, window);
  if (first_loading_ == window) first_load_done(window);
}

void GtkBackend::request_first_load(GtkNativeWindow* window) {
  if (first_loading_) {
    first_loads_waiting_.push_back(window);
    return;
  }
  first_loading_ = window;
  head_start_timer_ = g_timeout_add(
      kFirstLoadHeadStartMs,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->head_start_timer_ = 0;
        if (backend->first_loading_) backend->first_load_done(backend->first_loading_);
        return G_SOURCE_REMOVE;
      },
      this);
  window->start_first_load();
}

void GtkBackend::first_load_done(GtkNativeWindow* window) {
  if (first_loading_ != window) return;
  first_loading_ = nullptr;
  if (head_start_timer_) {
    g_source_remove(head_start_timer_);
    head_start_timer_ = 0;
  }
  if (first_loads_waiting_.empty()) return;
  GtkNativeWindow* next = first_loads_waiting_.front();
  first_loads_waiting_.pop_front();
  request_first_load(next);
}

}  // namespace shell::gtk

namespace shell {
std::shared_ptr<Backend> make_default_backend() { return std::make_shared<gtk::GtkBackend>(); }
}  // namespace shell
