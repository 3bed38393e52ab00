#include "capture/screenshot_portal.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace brindlewick::capture {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenshotInterface[] = "org.freedesktop.portal.Screenshot";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr int kProbeTimeoutMs = 10000;  // the bus may have to start the portal first
constexpr int kCloseTimeoutMs = 2000;
constexpr auto kDefaultWaitBound = std::chrono::minutes(3);

struct ConnectionRelease {
  void operator()(GDBusConnection* bus) const {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionRelease>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct CharsFree {
  void operator()(gchar* text) const { g_free(text); }
};
using Chars = std::unique_ptr<gchar, CharsFree>;

shell::Error run_error(const std::string& reason) { return shell::make_error("Failed to run screencapture: " + reason); }

// The session bus's address as the session gives it. Unlike GLib's own lookup this never
// launches a bus of its own: a program without a session bus simply has no portal.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"); runtime_dir && *runtime_dir) {
    const std::string path = std::string(runtime_dir) + "/bus";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid()) {
      Chars escaped(g_dbus_address_escape_value(path.c_str()));
      return std::string("unix:path=") + escaped.get();
    }
  }
  return {};
}

// A connection of its own, so that a bus going away never touches the rest of the program.
Connection connect_session_bus() {
  const std::string address = session_bus_address();
  if (address.empty()) return nullptr;
  GError* raw_error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (!bus) return nullptr;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Connection(bus);
}

Variant call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
             const char* method, GVariant* parameters, const GVariantType* reply_type, int timeout_ms,
             ErrorPtr& error) {
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, reply_type,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &raw_error);
  error.reset(raw_error);
  return Variant(reply);
}

// The unique name of the portal that offers Screenshot, or nothing. Every later message goes
// to, and is only taken from, that one peer.
std::optional<std::string> find_portal(GDBusConnection* bus) {
  ErrorPtr error;
  // Asking for the interface's version also starts the portal when the bus can activate it.
  if (!call(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kScreenshotInterface, "version"), G_VARIANT_TYPE("(v)"), kProbeTimeoutMs, error)) {
    return std::nullopt;
  }
  Variant owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                       g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"), kProbeTimeoutMs, error);
  if (!owner) return std::nullopt;
  const gchar* name = nullptr;
  g_variant_get(owner.get(), "(&s)", &name);
  return std::string(name);
}

// This thread's own main context for the time of one request: the portal's answer is
// delivered here, never to the program's main loop.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  GMainContext* get() const noexcept { return context_; }

 private:
  GMainContext* context_;
};

struct Answer {
  bool received = false;
  guint32 response = 2;
  std::string uri;
};

// The Response signal of one request object, from the portal only.
class ResponseSubscription {
 public:
  ResponseSubscription(GDBusConnection* bus, GMainContext* context, const std::string& portal, const std::string& path,
                       Answer& answer)
      : bus_(bus), context_(context), answer_(answer) {
    id_ = g_dbus_connection_signal_subscribe(bus, portal.c_str(), kRequestInterface, "Response", path.c_str(), nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, &ResponseSubscription::on_response, this,
                                             &ResponseSubscription::on_released);
  }
  // Once unsubscribed, the context is run until GLib lets go of this object.
  ~ResponseSubscription() {
    g_dbus_connection_signal_unsubscribe(bus_, id_);
    while (!released_) g_main_context_iteration(context_, TRUE);
  }
  ResponseSubscription(const ResponseSubscription&) = delete;
  ResponseSubscription& operator=(const ResponseSubscription&) = delete;

 private:
  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                          gpointer data) {
    auto* self = static_cast<ResponseSubscription*>(data);
    if (self->answer_.received || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 2;
    GVariant* raw_results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
    Variant results(raw_results);
    const gchar* uri = nullptr;
    if (g_variant_lookup(results.get(), "uri", "&s", &uri)) self->answer_.uri = uri;
    self->answer_.response = response;
    self->answer_.received = true;
  }
  static void on_released(gpointer data) { static_cast<ResponseSubscription*>(data)->released_ = true; }

  GDBusConnection* bus_;
  GMainContext* context_;
  Answer& answer_;
  guint id_ = 0;
  bool released_ = false;
};

gboolean on_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 1, G_MAXINT));
}

std::string no_answer_text(std::chrono::milliseconds bound) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
  return "the screenshot portal did not answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// "1.42" for ":1.42": the sender part of a request's object path.
std::string request_sender_part(const char* unique_name) {
  std::string part = unique_name && *unique_name == ':' ? unique_name + 1 : unique_name ? unique_name : "";
  for (char& ch : part)
    if (ch == '.') ch = '_';
  return part;
}

CaptureRun ask_portal(GDBusConnection* bus, const std::string& portal, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  ThreadContext context;
  const std::string token = "brindlewick" + std::to_string(g_random_int());
  const std::string expected_path = std::string(kPortalPath) + "/request/" +
                                    request_sender_part(g_dbus_connection_get_unique_name(bus)) + "/" + token;
  Answer answer;
  // Subscribed before asking, so that an answer sent at once is not missed.
  ResponseSubscription expected(bus, context.get(), portal, expected_path, answer);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(TRUE));
  ErrorPtr error;
  Variant reply = call(bus, portal.c_str(), kPortalPath, kScreenshotInterface, "Screenshot",
                       g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), milliseconds_until(deadline), error);
  if (!reply) {
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return run_error(no_answer_text(bound));
    g_dbus_error_strip_remote_error(error.get());
    return run_error(error->message);
  }
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  const std::string request_path = handle;
  // An older portal may choose the request's path itself.
  std::optional<ResponseSubscription> chosen;
  if (request_path != expected_path) chosen.emplace(bus, context.get(), portal, request_path, answer);

  bool timed_out = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(milliseconds_until(deadline)));
  g_source_set_callback(timer, on_deadline, &timed_out, nullptr);
  g_source_attach(timer, context.get());
  while (!answer.received && !timed_out) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);

  if (!answer.received) {
    // Takes the portal's dialog off the screen; the answer no longer matters.
    call(bus, portal.c_str(), request_path.c_str(), kRequestInterface, "Close", nullptr, nullptr, kCloseTimeoutMs,
         error);
    return run_error(no_answer_text(bound));
  }
  if (answer.response == 1) return std::optional<std::string>{};  // the user cancelled
  if (answer.response != 0) return run_error("the screenshot portal ended the request without a capture");

  GError* raw_error = nullptr;
  Chars path(g_filename_from_uri(answer.uri.c_str(), nullptr, &raw_error));
  ErrorPtr uri_error(raw_error);
  if (!path) {
    return shell::make_error("Failed to read capture: the portal's answer names no local file (" +
                             std::string(uri_error ? uri_error->message : "no uri") + ")");
  }
  return take_capture_file(path.get());
}

}  // namespace

std::chrono::milliseconds portal_wait_bound() {
  if (const char* value = std::getenv("BRINDLEWICK_CAPTURE_PORTAL_TIMEOUT"); value && *value) {
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(value, &end, 10);
    if (errno == 0 && *end == '\0' && seconds > 0 && seconds <= 24 * 3600) return std::chrono::seconds(seconds);
  }
  return kDefaultWaitBound;
}

bool screenshot_portal_available() {
  Connection bus = connect_session_bus();
  return bus && find_portal(bus.get()).has_value();
}

std::optional<CaptureRun> capture_through_portal(std::chrono::milliseconds bound) {
  Connection bus = connect_session_bus();
  if (!bus) return std::nullopt;
  auto portal = find_portal(bus.get());
  if (!portal) return std::nullopt;
  return ask_portal(bus.get(), *portal, bound);
}

}  // namespace brindlewick::capture
