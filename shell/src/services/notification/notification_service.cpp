/*
 * Serves the notification commands over the freedesktop Notifications D-Bus interface. All mutable
 * state lives in `Shared` and is touched only on its own thread, which runs a private
 * GMainContext. `handle` checks arguments on the caller's thread and rejects at once on bad input;
 * otherwise it posts a closure that does the work and settles the resolver. Immediate requests go
 * through `show` to `Notify`. Scheduled ones become timeout sources in `pending`, whose callback
 * calls `fire` and then `show`. Bus signals map server ids back to page ids and are emitted as app
 * events.
 */
#include "shell/services/notification.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "services/notification/notification_request.hpp"
#include "shell/app.hpp"

namespace shell {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Each synchronous bus call can block the service thread for up to this many milliseconds.
constexpr int kCallTimeoutMs = 5000;

// Wall-clock time. It is used to turn a schedule's `at` into a delay and to record `due` times for
// pending entries.
int64_t epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A body that is missing or not a JSON object is treated as an empty object, so commands report
// their usual missing-key errors.
const nlohmann::json& arguments(const Invoke& call) {
  static const nlohmann::json none = nlohmann::json::object();
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  return args && args->is_object() ? *args : none;
}

// Takes ownership of `error` and frees it. Callers must not use it afterwards.
std::string dbus_error(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// The session bus named by the environment, else the user's bus socket in $XDG_RUNTIME_DIR.
// Never a bus started on demand ("autolaunch"): no stray bus daemons outlive the program.
gchar* session_bus_address() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return g_strdup(address);
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  // A runtime directory that is unset or not an absolute path yields no address. The caller frees
  // the returned string with `g_free`.
  if (!runtime || runtime[0] != '/') return nullptr;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  gchar* found = g_file_test(socket, G_FILE_TEST_EXISTS) ? g_strdup_printf("unix:path=%s", socket) : nullptr;
  g_free(socket);
  return found;
}

}  // namespace

using notification::Request;

// Posted closures capture a raw pointer to this struct. `stop` joins the thread before the service
// can be destroyed, so closures have finished by then.
struct NotificationService::Shared {
  App app{nullptr};
  std::string app_name;
  std::string desktop_entry;

  // The service's thread and its main context; everything below is used on that thread only.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  GDBusConnection* bus = nullptr;
  std::string bus_error;
  guint action_signal = 0;
  guint closed_signal = 0;

  // Allocates page ids only for requests that bring none. Page-given ids share the same space.
  int32_t next_id = 1;
  std::map<int32_t, Request> active;          // page id -> shown notification
  // `by_server_id` and `server_id_of` are inverses of each other. `show` and `forget` update both
  // together.
  std::map<uint32_t, int32_t> by_server_id;   // server id -> page id
  std::map<int32_t, uint32_t> server_id_of;   // page id -> server id
  struct Pending {
    Request request;
    int64_t due_epoch_ms = 0;
    GSource* timer = nullptr;
  };
  std::map<int32_t, Pending> pending;
  std::map<std::string, std::vector<notification::Action>> action_types;
  std::map<std::string, notification::Channel> channels;

  // Runs `fn` on the service's thread.
  void post(std::function<void()> fn) {
    // The function is boxed on the heap and deleted by the destroy notify after it runs. If the
    // calling thread already owns `context`, GLib runs it immediately.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Blocks until `connect` has finished, so `bus` or `bus_error` is set before any command is
  // posted. `ready` lives in this frame, which lasts until `started.wait()` returns.
  void start() {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread = std::thread([this, &ready] {
      g_main_context_push_thread_default(context);
      connect();
      ready.set_value();
      g_main_loop_run(loop);
      disconnect();
      g_main_context_pop_thread_default(context);
    });
    started.wait();
  }

  // Returns at once when the thread was never started or was already joined, so `on_exit` followed
  // by the destructor stops only once. Clearing `context` makes `handle` reject further commands.
  void stop() {
    if (!thread.joinable()) return;
    post([this] { g_main_loop_quit(loop); });
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    loop = nullptr;
    context = nullptr;
  }

  // On failure `bus` stays null and `bus_error` records the cause. Every later `bus_call` then
  // fails with that text.
  void connect() {
    GError* error = nullptr;
    gchar* address = session_bus_address();
    if (!address) {
      bus_error = "DBUS_SESSION_BUS_ADDRESS is not set and the session has no bus socket";
      return;
    }
    // A connection of our own: its signals come to this thread's context.
    bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
      bus_error = dbus_error(error);
      return;
    }
    // The process keeps running if the bus connection closes.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Both subscriptions filter on the notification bus name, interface and path, and deliver to
    // `on_signal` with this struct as user data.
    action_signal = g_dbus_connection_signal_subscribe(bus, kBusName, kInterface, "ActionInvoked", kObjectPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    closed_signal = g_dbus_connection_signal_subscribe(bus, kBusName, kInterface, "NotificationClosed", kObjectPath,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }

  // Runs on the service thread after the loop ends. Pending notifications are dropped unshown, and
  // their timers are destroyed so that `fire` never runs on them.
  void disconnect() {
    for (auto& [id, p] : pending) {
      if (p.timer) {
        g_source_destroy(p.timer);
        g_source_unref(p.timer);
      }
    }
    pending.clear();
    if (!bus) return;
    g_dbus_connection_signal_unsubscribe(bus, action_signal);
    g_dbus_connection_signal_unsubscribe(bus, closed_signal);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
  }

  // With no bus, floating `parameters` are sunk and released so they are not leaked. `error_text`
  // may be null, in which case the GError is simply freed. The caller owns and must unref a
  // non-null reply.
  GVariant* bus_call(const char* name, const char* path, const char* interface, const char* method,
                     GVariant* parameters, const char* reply_type, std::string* error_text) {
    if (!bus) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      if (error_text) *error_text = "no session bus: " + bus_error;
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply && error_text) *error_text = dbus_error(error);
    else if (!reply) g_error_free(error);
    return reply;
  }

  // Whether a notification service is on the bus, running or to be started on demand.
  bool service_present() {
    // Checks first whether the name has an owner right now, and then whether the bus could start
    // it on demand. Any failed call counts as absent.
    GVariant* owned = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", kBusName), "(b)", nullptr);
    if (!owned) return false;
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner) return true;
    GVariant* names = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ListActivatableNames", nullptr, "(as)", nullptr);
    if (!names) return false;
    bool found = false;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(iter, "&s", &name)) found = found || g_strcmp0(name, kBusName) == 0;
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
  }

  // Shows a request now; answers the page id or the error text.
  Result<int32_t> show(Request request) {
    // A page-given id is kept. Otherwise `next_id` is taken and advanced, even if an unknown
    // channel or action type then fails the call.
    const int32_t id = request.id ? *request.id : next_id++;
    request.id = id;
    const notification::Channel* channel = nullptr;
    if (request.channel_id) {
      auto it = channels.find(*request.channel_id);
      if (it == channels.end()) return make_error("unknown notification channel: " + *request.channel_id);
      channel = &it->second;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is the click on the notification itself.
    g_variant_builder_add(&actions, "s", "default");
    // Actions are sent as alternating id and label strings. The default action carries an empty
    // label.
    g_variant_builder_add(&actions, "s", "");
    if (request.action_type_id) {
      auto it = action_types.find(*request.action_type_id);
      if (it == action_types.end()) return make_error("unknown action type: " + *request.action_type_id);
      for (const auto& action : it->second) {
        g_variant_builder_add(&actions, "s", action.id.c_str());
        g_variant_builder_add(&actions, "s", action.title.c_str());
      }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // With no channel, importance 3 is used, which gives urgency 1.
    const uint8_t urgency = notification::urgency_of(channel ? channel->importance : 3);
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency));
    if (!desktop_entry.empty()) {
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    }
    // The request's sound overrides the channel's. `silent` overrides both by sending
    // `suppress-sound` instead.
    std::optional<std::string> sound = request.sound;
    if (!sound && channel) sound = channel->sound;
    if (request.silent) {
      g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    } else if (sound) {
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(sound->c_str()));
    }
    // When this page id is already on screen, its server id is passed as `replaces_id`, so the
    // server updates that notification in place. 0 asks for a new notification.
    uint32_t replaces = 0;
    if (auto it = server_id_of.find(id); it != server_id_of.end()) replaces = it->second;
    std::string error;
    // An expire timeout of -1 leaves the display time to the server.
    GVariant* reply = bus_call(kBusName, kObjectPath, kInterface, "Notify",
                               g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces,
                                             request.icon ? request.icon->c_str() : "", request.title.c_str(),
                                             request.body.c_str(), &actions, &hints, -1),
                               "(u)", &error);
    if (!reply) return make_error("the notification could not be shown: " + error);
    guint32 server_id = 0;
    g_variant_get(reply, "(u)", &server_id);
    g_variant_unref(reply);
    // The server may answer with a different id than the one replaced, so the old mapping is
    // dropped before the new one is recorded.
    if (replaces != 0) by_server_id.erase(replaces);
    by_server_id[server_id] = id;
    server_id_of[id] = server_id;
    active[id] = std::move(request);
    return id;
  }

  // Shows it now or keeps it for later.
  Result<int32_t> notify(Request request) {
    // Unknown channels and action types are refused now, so the caller sees the error. `show`
    // checks them again when the timer fires.
    if (!request.delay_ms) return show(std::move(request));
    if (request.channel_id && !channels.contains(*request.channel_id)) {
      return make_error("unknown notification channel: " + *request.channel_id);
    }
    if (request.action_type_id && !action_types.contains(*request.action_type_id)) {
      return make_error("unknown action type: " + *request.action_type_id);
    }
    const int32_t id = request.id ? *request.id : next_id++;
    request.id = id;
    // Rescheduling an id replaces its earlier pending entry.
    cancel(id);
    Pending p;
    p.due_epoch_ms = epoch_ms() + *request.delay_ms;
    // `std::min` keeps the delay within `guint`. For example, 60000 passes through unchanged.
    p.timer = g_timeout_source_new(static_cast<guint>(std::min<int64_t>(*request.delay_ms, G_MAXUINT)));
    // A `Due` is allocated for each timer and freed by the destroy notify when the source goes
    // away.
    struct Due {
      Shared* shared;
      int32_t id;
    };
    g_source_set_callback(
        p.timer,
        [](gpointer data) -> gboolean {
          auto* due = static_cast<Due*>(data);
          due->shared->fire(due->id);
          return G_SOURCE_REMOVE;
        },
        new Due{this, id}, [](gpointer data) { delete static_cast<Due*>(data); });
    // Attached to the service's context, so `fire` runs on the service thread.
    g_source_attach(p.timer, context);
    p.request = std::move(request);
    pending[id] = std::move(p);
    return id;
  }

  // The timer callback has already returned `G_SOURCE_REMOVE`, so only this struct's reference is
  // dropped here. Errors go to stderr because no resolver is waiting for them anymore.
  void fire(int32_t id) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    Request request = std::move(it->second.request);
    g_source_unref(it->second.timer);
    pending.erase(it);
    request.delay_ms.reset();
    auto shown = show(std::move(request));
    if (!shown.ok()) std::fprintf(stderr, "notification: %s\n", shown.error().c_str());
  }

  // Destroying the source guarantees its callback never runs. Unknown ids are ignored.
  void cancel(int32_t id) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    g_source_destroy(it->second.timer);
    g_source_unref(it->second.timer);
    pending.erase(it);
  }

  // Drops local bookkeeping only. It does not ask the server to close anything.
  void forget(int32_t id) {
    active.erase(id);
    if (auto it = server_id_of.find(id); it != server_id_of.end()) {
      by_server_id.erase(it->second);
      server_id_of.erase(it);
    }
  }

  // The page's original options with `id` set to the page id.
  static nlohmann::json describe(int32_t id, const Request& r) {
    nlohmann::json j = r.page_form;
    j["id"] = id;
    return j;
  }

  // Signals carrying unknown server ids are ignored, for example those of other programs'
  // notifications. `replace` makes invalid UTF-8 in the echoed options be replaced rather than
  // throw.
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self) {
    auto* shared = static_cast<Shared*>(self);
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 server_id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &server_id, &action);
      auto it = shared->by_server_id.find(server_id);
      if (it == shared->by_server_id.end()) return;
      const int32_t id = it->second;
      nlohmann::json payload = {{"id", id}, {"actionId", action}};
      if (auto a = shared->active.find(id); a != shared->active.end()) payload["notification"] = describe(id, a->second);
      (void)shared->app.emit(kActionEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 server_id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &server_id, &reason);
      auto it = shared->by_server_id.find(server_id);
      if (it == shared->by_server_id.end()) return;
      const int32_t id = it->second;
      shared->forget(id);
      // Reasons 1 to 3 map to names, 0 is "unknown", and anything above 4 is reported as
      // "undefined". For example, reason 2 gives "dismissed" and 7 gives "undefined". The entry is
      // forgotten before the event is emitted.
      static const char* const kReasons[] = {"unknown", "expired", "dismissed", "closed", "undefined"};
      nlohmann::json payload = {{"id", id}, {"reason", kReasons[reason <= 4 ? reason : 4]}};
      (void)shared->app.emit(kClosedEvent, payload.dump());
    }
  }
};

NotificationService::NotificationService() : shared_(std::make_shared<Shared>()) {}
// Stops the thread if `on_exit` has not already done so.
NotificationService::~NotificationService() { shared_->stop(); }

// Reads the app name and desktop entry from the config, then starts the thread. It succeeds even
// without a bus; bus failures surface per call.
Status NotificationService::initialize(App& app, const nlohmann::json&) {
  shared_->app = app;
  shared_->app_name = app.context().config.product_name;
  shared_->desktop_entry = app.context().config.identifier;
  shared_->start();
  return {};
}

// Clears the app handle after the thread has joined, so no signal can emit through it afterwards.
void NotificationService::on_exit(App&) {
  shared_->stop();
  shared_->app = App(nullptr);
}

// Returns false for commands outside the list so that other handlers can take them. Every listed
// command returns true, having either rejected or posted work that settles the resolver.
bool NotificationService::handle(App&, Invoke& call) {
  static const char* const kCommands[] = {
      "notify",          "show",          "permission_state", "is_permission_granted", "request_permission",
      "check_permissions", "register_action_types", "register_listener", "get_active", "remove_active",
      "get_pending",     "cancel",        "batch",            "create_channel",        "delete_channel",
      "list_channels"};
  const std::string command = call.command;
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  // Set after `stop`, or when `initialize` never ran.
  if (!shared_->context) {
    call.resolver.reject("the notification service has ended");
    return true;
  }
  const nlohmann::json args = arguments(call);
  // Copied so the posted closures can own their own resolver.
  InvokeResolver resolver = call.resolver;
  auto reject = [&](std::string text) {
    resolver.reject(std::move(text));
    return true;
  };

  // Arguments are read here, before anything changes.
  if (command == "notify" || command == "show") {
    // The options may be nested under `options` or given as the arguments themselves.
    const nlohmann::json& options = args.contains("options") ? args.at("options") : args;
    auto request = notification::read_request(options, command, epoch_ms());
    if (!request.ok()) return reject(request.error());
    // `show` always displays immediately and ignores any schedule.
    if (command == "show") request->delay_ms.reset();
    shared_->post([s = shared_.get(), r = std::move(request).value(), resolver]() mutable {
      auto id = s->notify(std::move(r));
      id.ok() ? resolver.resolve(*id) : resolver.reject(id.error());
    });
    return true;
  }
  // Every entry is checked before anything is posted. On the service thread, processing stops at
  // the first failing `notify` and the call rejects, but earlier entries stay shown or scheduled.
  if (command == "batch") {
    if (!args.contains("notifications") || !args.at("notifications").is_array() ||
        args.at("notifications").size() > 100) {
      return reject("invalid args `notifications` for command `batch`: expected an array of at most 100 notifications");
    }
    std::vector<Request> requests;
    for (const auto& options : args.at("notifications")) {
      auto request = notification::read_request(options, command, epoch_ms());
      if (!request.ok()) return reject(request.error());
      requests.push_back(std::move(request).value());
    }
    shared_->post([s = shared_.get(), requests = std::move(requests), resolver]() mutable {
      nlohmann::json ids = nlohmann::json::array();
      for (auto& r : requests) {
        auto id = s->notify(std::move(r));
        if (!id.ok()) {
          resolver.reject(id.error());
          return;
        }
        ids.push_back(*id);
      }
      resolver.resolve(ids);
    });
    return true;
  }
  // "granted" means only that a notification service owns or can start the bus name.
  // `request_permission` asks nothing of the user.
  if (command == "permission_state" || command == "is_permission_granted" || command == "request_permission" ||
      command == "check_permissions") {
    shared_->post([s = shared_.get(), command, resolver] {
      const bool granted = s->service_present();
      const char* state = granted ? "granted" : "denied";
      if (command == "is_permission_granted") {
        resolver.resolve(granted);
      } else if (command == "check_permissions") {
        resolver.resolve(nlohmann::json{{"display", state}});
      } else {
        resolver.resolve(state);
      }
    });
    return true;
  }
  // Types with the same id are replaced, and other registered types are kept.
  if (command == "register_action_types") {
    auto types = notification::read_action_types(args);
    if (!types.ok()) return reject(types.error());
    shared_->post([s = shared_.get(), types = std::move(types).value(), resolver]() mutable {
      for (auto& [id, actions] : types) s->action_types[id] = std::move(actions);
      resolver.resolve(nullptr);
    });
    return true;
  }
  // Resolves with the app event name for the listener and changes no state.
  if (command == "register_listener") {
    const std::string event = args.contains("event") && args.at("event").is_string() ? args.at("event").get<std::string>() : "";
    if (event == "actionPerformed") {
      resolver.resolve(kActionEvent);
    } else if (event == "closed") {
      resolver.resolve(kClosedEvent);
    } else {
      return reject("invalid args `event` for command `register_listener`: expected \"actionPerformed\" or \"closed\"");
    }
    return true;
  }
  // `std::map` ordering means lists come sorted by page id, or by channel id for channels.
  if (command == "get_active" || command == "get_pending" || command == "list_channels") {
    shared_->post([s = shared_.get(), command, resolver] {
      nlohmann::json list = nlohmann::json::array();
      if (command == "get_active") {
        for (const auto& [id, r] : s->active) list.push_back(Shared::describe(id, r));
      } else if (command == "get_pending") {
        for (const auto& [id, p] : s->pending) {
          auto j = Shared::describe(id, p.request);
          j["due"] = p.due_epoch_ms;
          list.push_back(std::move(j));
        }
      } else {
        for (const auto& [id, c] : s->channels) list.push_back(c.to_json());
      }
      resolver.resolve(list);
    });
    return true;
  }
  // Without `ids` the call applies to every entry. A single bad id rejects the whole call before
  // any work. `cancel` touches only pending entries, while `remove_active` closes shown ones,
  // forgets them even if `CloseNotification` fails, and skips ids it does not know.
  if (command == "remove_active" || command == "cancel") {
    std::optional<std::vector<int32_t>> ids;  // none: all of them
    if (args.contains("ids")) {
      const auto& list = args.at("ids");
      bool valid = list.is_array();
      std::vector<int32_t> read;
      // A non-array `ids` iterates an empty array, so `valid` stays false and the call rejects.
      for (const auto& id : valid ? list : nlohmann::json::array()) {
        if (!id.is_number_integer() || id.get<int64_t>() < 1 || id.get<int64_t>() > INT32_MAX) valid = false;
        else read.push_back(static_cast<int32_t>(id.get<int64_t>()));
      }
      if (!valid) return reject("invalid args `ids` for command `" + command + "`: expected an array of notification ids");
      ids = std::move(read);
    }
    shared_->post([s = shared_.get(), command, ids, resolver] {
      std::vector<int32_t> targets;
      if (ids) {
        targets = *ids;
      } else if (command == "cancel") {
        for (const auto& [id, p] : s->pending) targets.push_back(id);
      } else {
        for (const auto& [id, r] : s->active) targets.push_back(id);
      }
      for (int32_t id : targets) {
        if (command == "cancel") {
          s->cancel(id);
          continue;
        }
        auto server = s->server_id_of.find(id);
        if (server == s->server_id_of.end()) continue;
        if (GVariant* reply = s->bus_call(kBusName, kObjectPath, kInterface, "CloseNotification",
                                          g_variant_new("(u)", server->second), nullptr, nullptr)) {
          g_variant_unref(reply);
        }
        s->forget(id);
      }
      resolver.resolve(nullptr);
    });
    return true;
  }
  // A channel with an existing id replaces the old one.
  if (command == "create_channel") {
    auto channel = notification::read_channel(args);
    if (!channel.ok()) return reject(channel.error());
    shared_->post([s = shared_.get(), c = std::move(channel).value(), resolver]() mutable {
      s->channels[c.id] = std::move(c);
      resolver.resolve(nullptr);
    });
    return true;
  }
  // delete_channel
  if (!args.contains("id") || !args.at("id").is_string()) {
    return reject("invalid args `id` for command `delete_channel`: expected the channel's id (a string)");
  }
  // Only `delete_channel` reaches here. Deleting an unknown id still resolves. Pending requests
  // that name a deleted channel fail when they fire.
  shared_->post([s = shared_.get(), id = args.at("id").get<std::string>(), resolver] {
    s->channels.erase(id);
    resolver.resolve(nullptr);
  });
  return true;
}

}  // namespace shell
