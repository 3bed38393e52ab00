#include "core/app_core.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/answer_channel.hpp"
#include "shell/acl.hpp"
#include "url/percent_encode.hpp"

namespace shell::detail {

AppCore::AppCore(std::shared_ptr<Backend> backend, AppContext context, unsigned runtime_workers)
    : backend_(std::move(backend)),
      context_(std::move(context)),
      queue_([this] { backend_->wake(); }),
      runtime_workers_(runtime_workers) {
  auto frontend = Url::parse(context_.config.frontend_url);
  if (frontend.ok()) frontend_ = std::move(frontend).value();
  // Emissions queued back to back share one hand-over; any other work sees them delivered.
  queue_.set_before_other_work([this] { flush_events(); });
}

AppCore::~AppCore() {
  // The last handle may go on a worker of our own runtime, which cannot join the pool it is
  // part of: another thread then winds the pool down once that worker is back in its loop.
  if (runtime_ && Runtime::current() == runtime_.get()) {
    std::thread([runtime = std::move(runtime_)]() mutable { runtime.reset(); }).detach();
  }
}

Runtime& AppCore::runtime() {
  // Created on first use: the first asynchronous command or service task.
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(runtime_workers_); });
  return *runtime_;
}

std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WindowCore>> AppCore::all_windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<WindowCore>> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

std::string AppCore::resolve_page_url(const std::string& page) const {
  const std::string& frontend = context_.config.frontend_url;
  // "index.html" is the shell's default page: the frontend URL itself.
  if (page.empty() || page == "index.html") return frontend;
  if (auto absolute = Url::parse(page); absolute.ok()) return absolute->href();
  if (frontend_) {
    if (auto joined = Url::parse(page, *frontend_); joined.ok()) return joined->href();
  }
  return frontend + page;
}

Result<Window> AppCore::create_window_on_main(WindowOptions options) {
  if (find_window(options.label)) return make_error("a window with label `" + options.label + "` already exists");
  if (!options.icon && context_.default_window_icon) options.icon = context_.default_window_icon;
  App app = handle();
  for (auto& s : services_) s->before_window_created(app, options);
  auto native = backend_->create_window(options, resolve_page_url(options.url));
  if (!native.ok()) return std::move(native).take_error();
  auto core = std::make_shared<WindowCore>(options.label, weak_from_this());
  core->attach(std::move(native).value());
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(options.label, core);
  }
  return Window(core);
}

Status AppCore::emit(const EventTarget& target, std::string_view name, std::string payload_json) {
  if (!is_valid_event_name(name)) return make_error(kInvalidEventName);
  Event event{events_.next_event_id(), std::string(name), std::move(payload_json)};
  // In-program listeners run within the emission, on the emitting thread.
  for (auto& listener : events_.listeners(event.name)) listener(event);
  if (queue_.closed()) return make_error(kSendFailed);
  const bool on_main = queue_.is_main_thread();
  auto self = shared_from_this();
  auto deliver = [self, target, event = std::make_shared<const Event>(std::move(event))] {
    bool first = false;
    for (const auto& page : self->events_.pages_for(event->name, target)) {
      first |= self->pending_events_.add(page.window, EventDelivery{page.webview, page.handler, event});
    }
    // The flush goes behind the work queued so far: the emissions of this turn share it.
    if (first && !self->queue_.post([self] { self->flush_events(); })) self->flush_events();
  };
  if (on_main) {
    deliver();
    return {};
  }
  if (!queue_.post_delivery(std::move(deliver))) return make_error(kSendFailed);
  return {};
}

void AppCore::flush_events() {
  if (pending_events_.empty()) return;
  for (auto& [label, deliveries] : pending_events_.take_all()) {
    if (auto w = find_window(label); w && w->native()) w->native()->deliver_events(deliveries);
  }
}

void AppCore::flush_events(const std::string& window_label) {
  if (pending_events_.empty()) return;
  auto deliveries = pending_events_.take(window_label);
  if (deliveries.empty()) return;
  if (auto w = find_window(window_label); w && w->native()) w->native()->deliver_events(deliveries);
}

Status AppCore::create_tray_on_main(TrayIconOptions options) {
  if (!program_tray_.empty()) return make_error("the menu-bar icon exists already");
  auto added = add_tray_on_main(std::move(options));
  if (!added.ok()) return std::move(added).take_error();
  program_tray_ = std::move(added).value();
  return {};
}

bool AppCore::program_tray_shown() const {
  auto* icon = program_tray_.empty() ? nullptr : tray_on_main(program_tray_);
  return icon && icon->shown();
}

Result<std::string> AppCore::add_tray_on_main(TrayIconOptions options) {
  if (options.id.empty()) {
    do {
      options.id = "tray-icon-" + std::to_string(++last_tray_);
    } while (trays_.contains(options.id));
  } else if (trays_.contains(options.id)) {
    return make_error("a tray icon with id `" + options.id + "` already exists");
  }
  auto native = backend_->create_tray_icon(options);
  if (!native.ok()) return std::move(native).take_error();
  trays_.emplace(options.id, TrayEntry{std::move(native).value(), std::move(options.on_event)});
  return options.id;
}

void AppCore::remove_tray_on_main(std::string_view id) {
  auto it = trays_.find(id);
  if (it == trays_.end() || it->first == program_tray_) return;
  // Taken out of the table before it goes: its destruction may reach back into the core.
  TrayEntry gone = std::move(it->second);
  trays_.erase(it);
}

NativeTrayIcon* AppCore::tray_on_main(std::string_view id) const {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.native.get();
}

void AppCore::set_hooks(InvokeHandler invoke, std::vector<WindowEventHandler> window_handlers, SetupHook setup) {
  invoke_handler_ = std::move(invoke);
  window_handlers_ = std::move(window_handlers);
  setup_ = std::move(setup);
}

void* AppCore::state(const std::type_info& type) const {
  auto it = state_.find(std::type_index(type));
  return it == state_.end() ? nullptr : it->second.get();
}

Service* AppCore::service(std::string_view name) const {
  for (const auto& s : services_) {
    if (s->name() == name) return s.get();
  }
  return nullptr;
}

Status AppCore::start(std::vector<std::unique_ptr<Service>>& services) {
  services_ = std::move(services);
  App app = handle();
  for (auto& s : services_) {
    auto it = context_.config.plugins.find(std::string(s->name()));
    static const nlohmann::json none;
    auto status = s->initialize(app, it == context_.config.plugins.end() ? none : it->second);
    if (!status.ok()) return status;
  }
  return {};
}

void AppCore::loop_ready() {
  std::string first;
  for (const auto& window : context_.config.windows) {
    if (!window.create) continue;
    auto created = create_window_on_main(window.options);
    if (!created.ok()) {
      fatal_ = "Failed to setup app: " + created.error();
      exit(101);
      return;
    }
    if (first.empty()) first = window.options.label;
  }
  if (first.empty()) {
    finish_start();
    return;
  }
  // The rest of the start is not needed for the first window's page: it waits until that page's
  // load is under way, so that its request does not queue behind it.
  std::weak_ptr<AppCore> weak = weak_from_this();
  backend_->on_first_page_started(first, [weak] {
    if (auto self = weak.lock()) self->finish_start();
  });
}

void AppCore::finish_start() {
  if (started_ || exiting_) return;
  started_ = true;
  App app = handle();
  for (auto& s : services_) s->on_ready(app);
  if (setup_) {
    auto status = setup_(app);
    if (!status.ok()) {
      fatal_ = "Failed to setup app: " + status.error();
      exit(101);
    }
  }
}

std::vector<std::string> AppCore::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& s : services_) {
    if (auto script = s->page_script(); !script.empty()) scripts.push_back(std::move(script));
  }
  return scripts;
}

void AppCore::window_event(const std::string& window_label, const WindowEvent& event) {
  auto core = find_window(window_label);
  if (!core) return;
  Window window(core);
  App app = handle();
  for (auto& handler : window_handlers_) handler(window, event);
  for (auto& s : services_) s->on_window_event(app, window, event);
  // Handlers registered while we run take part from the next event on.
  auto own = core->handlers();
  for (auto& handler : own) handler(event);

  if (event.kind == WindowEventKind::CloseRequested && !event.close_prevented()) {
    std::unique_ptr<NativeWindow> native;
    {
      std::lock_guard lock(windows_mutex_);
      windows_.erase(window_label);
      native = core->detach();
    }
    // The window's own page and those of its child web views go with it.
    std::vector<std::string> gone{window_label};
    if (native) {
      for (const auto& view : native->webviews()) gone.push_back(view.label);
    }
    for (const auto& webview : gone) page_replaced(webview);
    for (auto& handler : window_handlers_) handler(window, WindowEvent::destroyed());
    // `native` is destroyed here, on the main thread, which closes the toolkit window.
  }
}

void AppCore::page_replaced(const std::string& webview_label) {
  flush_events();  // what was emitted before goes to the page that was listening then
  events_.forget_webview(webview_label);
  resources_.release_webview(webview_label);
  App app = handle();
  for (auto& s : services_) s->on_page_gone(app, webview_label);
}

void AppCore::tray_event(const TrayIconEvent& event) {
  // An event without an id is the program's icon's (a backend with one icon).
  auto it = trays_.find(event.id.empty() ? std::string_view(program_tray_) : std::string_view(event.id));
  if (it == trays_.end() || !it->second.handler) return;
  // A double click is two clicks to the program's own icon, which never hears of it as such.
  if (it->first == program_tray_ && event.kind == TrayEventKind::DoubleClick) return;
  // The handler may remove its own icon: it runs from a copy.
  auto handler = it->second.handler;
  App app = handle();
  handler(app, event);
}

bool AppCore::is_local_page(const std::string& page_url) const {
  if (!frontend_) return false;
  auto page = Url::parse(page_url);
  if (!page.ok()) return false;
  return shell::is_local_page(*page, *frontend_, {});
}

void AppCore::page_message(const std::string& window_label, const std::string& webview_label,
                           const std::string& page_url, PageMessage message) {
  auto core = find_window(window_label);
  if (!core) return;
  InvokeResolver resolver(std::make_shared<AnswerChannel>(weak_from_this(), window_label, message.callback));
  const std::string& command = message.command;
  // A name that is not text (bytes of a lone UTF-16 surrogate, a broken sequence) or that holds
  // a NUL is refused whole: cut short or read differently further on, it could name another
  // command than the one its checks saw.
  if (!url::is_valid_utf8(command) || command.find('\0') != std::string::npos) {
    resolver.reject("the command name is not valid text");
    return;
  }
  const bool local = is_local_page(page_url);
  App app = handle();

  static constexpr std::string_view kPluginPrefix = "plugin:";
  if (command.starts_with(kPluginPrefix)) {
    std::optional<std::vector<GrantEntry>> entries;
    if (context_.permissions) {
      entries = context_.permissions->resolve_access(command, window_label, webview_label, PageOrigin{local, page_url});
    }
    if (!entries) {
      resolver.reject(acl_refusal(command));
      return;
    }
    std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    std::string service_name(rest.substr(0, bar));
    std::string command_name;
    if (bar != std::string_view::npos) {
      std::string_view after = rest.substr(bar + 1);
      command_name = std::string(after.substr(0, after.find('|')));
    }
    Invoke call{command_name, std::move(message.body), Window(core), webview_label, page_url, std::move(*entries), resolver};
    Service* target = service(service_name);
    if (!target || !target->handle(app, call)) resolver.reject("Command " + command_name + " not found");
    return;
  }

  if (!local) {
    resolver.reject(acl_refusal(command));
    return;
  }
  Invoke call{command, std::move(message.body), Window(core), webview_label, page_url, {}, resolver};
  if (!invoke_handler_ || !invoke_handler_(app, call)) resolver.reject("Command " + command + " not found");
}

void AppCore::answer(const std::string& window_label, uint64_t callback, bool ok, std::string json_text) {
  auto self = shared_from_this();
  (void)queue_.action([self, window_label, callback, ok, text = std::move(json_text)] {
    if (auto w = self->find_window(window_label); w && w->native()) {
      self->flush_events(window_label);  // the page hears the events emitted before its answer first
      w->native()->answer(callback, ok, text);
    }
  });
}

void AppCore::exit(int code, bool restart) {
  auto self = shared_from_this();
  // The first request to end the loop decides the exit code (and whether a restart follows).
  auto stop = [self, code, restart] {
    if (self->exiting_) return;
    self->exiting_ = true;
    self->exit_code_ = code;
    self->restart_ = restart;
    // Pages that registered for the run event hear it while their windows still exist.
    (void)self->emit(EventTarget::any(), "app://exit-requested", "{\"code\":" + std::to_string(code) + "}");
    self->flush_events();  // the loop may not get to the flush the emission queued
    self->backend_->quit();
  };
  if (queue_.is_main_thread()) {
    stop();
  } else {
    (void)queue_.post(stop);
  }
}

void AppCore::shutdown() {
  queue_.close();
  App app = handle();
  for (auto& s : services_) s->on_exit(app);
  // Handlers hold handles on the application; dropping them lets the core go when the last
  // outside handle does.
  invoke_handler_ = nullptr;
  window_handlers_.clear();
  setup_ = nullptr;
  // The icons go with the loop; the program's own is kept to the end of the run, which is now.
  std::map<std::string, TrayEntry, std::less<>> trays;
  trays.swap(trays_);
  trays.clear();
  events_.clear();
  for (auto& w : all_windows()) w->handlers().clear();
}

}  // namespace shell::detail
