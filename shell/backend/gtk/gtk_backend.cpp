#include "gtk_backend.hpp"

#include <algorithm>
#include <cstdlib>

#include "app_menu.hpp"
#include "compat.hpp"
#include "gtk_window.hpp"
#include "monitors.hpp"
#include "trusted_certificate.hpp"
#include "tray_icon.hpp"

namespace shell::gtk {

namespace {

constexpr const char kWebProcessModule[] = "libshell_gtk_bridge.so";
constexpr guint kFirstLoadHeadStartMs = 3000;

// Where the web-process module lies: beside an installed program (<prefix>/lib/shell-web-process),
// else in the build tree.
std::string web_process_dir() {
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe) {
    GCharPtr bin(g_path_get_dirname(exe.get()));
    GCharPtr installed(g_build_filename(bin.get(), "..", "lib", "shell-web-process", nullptr));
    GCharPtr module(g_build_filename(installed.get(), kWebProcessModule, nullptr));
    if (g_file_test(module.get(), G_FILE_TEST_IS_REGULAR)) return installed.get();
  }
  return SHELL_GTK_WEB_PROCESS_DIR;
}

}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  if (head_start_timer_) g_source_remove(head_start_timer_);
  {
    std::lock_guard lock(wake_->mutex);
    wake_->host = nullptr;
  }
  tray_.reset();
}

Status GtkBackend::init(BackendHost& host, const AppContext& context) {
  host_ = &host;
  {
    std::lock_guard lock(wake_->mutex);
    wake_->host = &host;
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
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr));
    data = webkit_website_data_manager_new("base-data-directory", data_dir.get(), "base-cache-directory",
                                           cache_dir.get(), nullptr);
  }
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);
  webkit_web_context_set_web_extensions_directory(web_context_.get(), module_dir.c_str());
  trust_local_certificate(web_context_.get(), context.config.frontend_url);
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
        {
          std::lock_guard lock(wake.mutex);
          wake.pending = false;
          host = wake.host;
        }
        if (host) host->run_queued();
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

Status GtkBackend::create_tray_icon(const TrayIconOptions& options) {
  if (tray_) return make_error("the menu-bar icon exists already");
  auto tray = TrayIcon::create(*host_, options);
  if (!tray.ok()) return std::move(tray).take_error();
  tray_ = std::move(tray).value();
  return {};
}

bool GtkBackend::tray_icon_shown() const { return tray_ && tray_->embedded(); }

std::vector<Monitor> GtkBackend::monitors() const { return all_monitors(gdk_display_get_default()); }

std::optional<Monitor> GtkBackend::primary_monitor() const {
  return gtk::primary_monitor(gdk_display_get_default());
}

void GtkBackend::window_opened(GtkNativeWindow* window) { windows_.push_back(window); }

void GtkBackend::window_closed(GtkNativeWindow* window) {
  std::erase(windows_, window);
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
