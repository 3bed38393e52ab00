#pragma once
// The shell core behind `App`: the main-thread queue, the window registry, events, services,
// managed state and the command bridge. Backends talk to it as a `BackendHost`.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/event_hub.hpp"
#include "core/main_queue.hpp"
#include "core/pending_events.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/resources.hpp"
#include "shell/url.hpp"

namespace shell::detail {

class WindowCore : public std::enable_shared_from_this<WindowCore> {
 public:
  WindowCore(std::string label, std::weak_ptr<AppCore> app) : label_(std::move(label)), app_(std::move(app)) {}

  const std::string& label() const { return label_; }
  std::shared_ptr<AppCore> app() const { return app_.lock(); }

  // Main thread only.
  NativeWindow* native() const { return native_.get(); }
  void attach(std::unique_ptr<NativeWindow> native) { native_ = std::move(native); }
  std::unique_ptr<NativeWindow> detach() { return std::move(native_); }
  std::vector<std::function<void(const WindowEvent&)>>& handlers() { return handlers_; }

  // An action on the native window: at once on the main thread, else queued.
  template <class F>
  Status action(F fn) const;
  // A question to the native window, answered on the main thread.
  template <class F>
  auto query(F fn) const -> Result<std::invoke_result_t<F, NativeWindow&>>;

 private:
  std::string label_;
  std::weak_ptr<AppCore> app_;
  std::unique_ptr<NativeWindow> native_;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

class AppCore : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::shared_ptr<Backend> backend, AppContext context, unsigned runtime_workers);
  ~AppCore() override;

  App handle() { return App(shared_from_this()); }
  MainQueue& queue() { return queue_; }
  EventHub& events() { return events_; }
  ResourceTable& resources() { return resources_; }
  Backend& backend() { return *backend_; }
  const AppContext& context() const { return context_; }
  Runtime& runtime();

  // Windows.
  std::shared_ptr<WindowCore> find_window(std::string_view label) const;
  std::vector<std::shared_ptr<WindowCore>> all_windows() const;
  Result<Window> create_window_on_main(WindowOptions options);
  std::string resolve_page_url(const std::string& page) const;

  // Events.
  Status emit(const EventTarget& target, std::string_view event, std::string payload_json);
  // Main thread: hands the pages the events still waiting for the end of the turn, those of
  // every window or of one. Whatever else reaches a page goes after the events queued before it.
  void flush_events();
  void flush_events(const std::string& window_label);

  // Menu-bar icons by id, main thread only. The program's own icon is the one made through
  // `App::create_tray_icon`; others (made by the tray service for pages) come and go.
  Status create_tray_on_main(TrayIconOptions options);
  bool program_tray_shown() const;
  // Answers the icon's id (`options.id`, or a new one when that is empty).
  Result<std::string> add_tray_on_main(TrayIconOptions options);
  void remove_tray_on_main(std::string_view id);
  NativeTrayIcon* tray_on_main(std::string_view id) const;
  size_t tray_count_on_main() const { return trays_.size(); }

  // Start and end.
  Status start(std::vector<std::unique_ptr<Service>>& services);
  void set_hooks(InvokeHandler invoke, std::vector<WindowEventHandler> window_handlers, SetupHook setup);
  void set_state(std::unordered_map<std::type_index, std::shared_ptr<void>> state) { state_ = std::move(state); }
  void* state(const std::type_info& type) const;
  Service* service(std::string_view name) const;
  void exit(int code, bool restart = false);
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }
  const std::optional<std::string>& fatal() const { return fatal_; }
  void shutdown();

  // BackendHost.
  void run_queued() override { queue_.run_queued(); }
  void page_message(const std::string& window_label, const std::string& webview_label,
                    const std::string& page_url, PageMessage message) override;
  void window_event(const std::string& window_label, const WindowEvent& event) override;
  void tray_event(const TrayIconEvent& event) override;
  void page_listen(const std::string& window_label, const std::string& event, uint64_t handler) override {
    events_.subscribe_page(PageSubscription{window_label, window_label, event, handler, EventTarget::any()});
  }
  void page_replaced(const std::string& webview_label) override;
  void menu_item_chosen(const std::shared_ptr<MenuItem>& item, const std::string& window_label) override;
  void loop_ready() override;
  std::vector<std::string> page_scripts() const override;
  void request_exit(int code) override { exit(code); }
  bool is_local_page(const std::string& page_url) const override;

  // Answers a page's call: queued for the main thread, delivered to the window's page.
  void answer(const std::string& window_label, uint64_t callback, bool ok, std::string json_text);

 private:
  // The start after the configured windows: the services' `on_ready`, then the setup hook.
  void finish_start();

  std::shared_ptr<Backend> backend_;
  AppContext context_;
  MainQueue queue_;
  EventHub events_;
  PendingEvents pending_events_;  // main thread only
  ResourceTable resources_;
  unsigned runtime_workers_;
  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;
  std::optional<Url> frontend_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows_;

  std::vector<std::unique_ptr<Service>> services_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  InvokeHandler invoke_handler_;
  std::vector<WindowEventHandler> window_handlers_;
  SetupHook setup_;
  struct TrayEntry {
    std::unique_ptr<NativeTrayIcon> native;
    std::function<void(App&, const TrayIconEvent&)> handler;
  };
  std::map<std::string, TrayEntry, std::less<>> trays_;  // main thread only
  std::string program_tray_;
  uint64_t last_tray_ = 0;
  int exit_code_ = 0;
  bool exiting_ = false;  // main thread only
  bool restart_ = false;  // main thread only
  bool started_ = false;  // main thread only: the services' `on_ready` and the setup hook ran
  std::optional<std::string> fatal_;
};

template <class F>
Status WindowCore::action(F fn) const {
  auto app = app_.lock();
  if (!app) return make_error(kSendFailed);
  auto self = shared_from_this();
  return app->queue().action([self, fn = std::move(fn)]() mutable {
    if (auto* n = self->native()) {
      if (auto owner = self->app()) owner->flush_events(self->label());
      fn(*n);
    }
  });
}

template <class F>
auto WindowCore::query(F fn) const -> Result<std::invoke_result_t<F, NativeWindow&>> {
  using T = std::invoke_result_t<F, NativeWindow&>;
  auto app = app_.lock();
  if (!app) return make_error(kSendFailed);
  auto self = shared_from_this();
  auto answer = app->queue().query([self, fn = std::move(fn)]() mutable -> Result<T> {
    if (auto* n = self->native()) return fn(*n);
    return make_error("window not found");
  });
  if (!answer.ok()) return std::move(answer).take_error();
  return std::move(answer).value();
}

}  // namespace shell::detail
