/*
 * Watches one web view's loads, replaces a failed page with the shell's failure page, and retries
 * on a doubling timer. A LoadWatch registers itself as data on its view, so the static scheme
 * handler can find the failure to show from the request's view. Load errors, certificate errors
 * and 5xx responses all go through failed(), which backs off, logs, schedules retry() and queues
 * the failure page. A committed page other than the failure page clears that state, and a network
 * coming back triggers an immediate retry.
 */
#include "load_watch.hpp"

#include <algorithm>

#include <libsoup/soup.h>

#include "compat.hpp"

namespace shell::gtk {

namespace {

constexpr const char kWatchKey[] = "shell-load-watch";
constexpr unsigned kFirstRetrySeconds = 2;
constexpr unsigned kLongestRetrySeconds = 60;
constexpr unsigned kFirstServerError = 500;

bool network_available() { return g_network_monitor_get_network_available(g_network_monitor_get_default()); }

const char* kind_word(FailureKind kind) {
  switch (kind) {
    case FailureKind::offline: return "offline";
    case FailureKind::dns: return "DNS";
    case FailureKind::tls: return "TLS";
    case FailureKind::http: return "HTTP";
    case FailureKind::unreachable: break;
  }
  return "unreachable";
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page of the shell");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

LoadWatch::LoadWatch(WebKitWebView* view, std::string label) : view_(view), label_(std::move(label)) {
  // serve_internal_page is static and finds this watch through this data on the view.
  g_object_set_data(G_OBJECT(view_), kWatchKey, this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // The network monitor is process-wide, so the destructor disconnects from it as well as from the
  // view.
  g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), this);
}

LoadWatch::~LoadWatch() {
  // The timer and idle sources are removed before the handlers go, so neither calls into a
  // destroyed watch.
  cancel_retry();
  if (show_page_idle_) g_source_remove(show_page_idle_);
  g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_set_data(G_OBJECT(view_), kWatchKey, nullptr);
}

bool LoadWatch::showing_failure_page() const { return is_load_failure_page(webkit_web_view_get_uri(view_)); }

void LoadWatch::failed(LoadFailure failure) {
  // Compared before failure_ is replaced, so that a failure page already showing for an identical
  // failure can stay.
  const bool same = failure_ && failure_->url == failure.url && failure_->kind == failure.kind &&
                    failure_->detail == failure.detail;
  failure_ = std::move(failure);
  ++attempts_;
  // The pause doubles with each attempt, starting at 2 s and capped at 60. Attempts 1 to 5 give 2,
  // 4, 8, 16 and 32 s; from attempt 6 on, 2<<6 = 128 is clamped to 60.
  retry_seconds_ = std::min(kLongestRetrySeconds, kFirstRetrySeconds << std::min(attempts_ - 1, 6u));
  g_printerr("%s: window \"%s\" could not load %s (%s): %s; trying again in %u s\n",
             g_get_prgname() ? g_get_prgname() : "shell", label_.c_str(), failure_->url.c_str(),
             kind_word(failure_->kind), failure_->detail.c_str(), retry_seconds_);
  // A retry is scheduled even when the failure page already on screen stays.
  schedule_retry();
  // The failure page already on screen for this very failure stays; a new one replaces it.
  if (same && page_shown_for_failure_ && showing_failure_page()) return;
  page_shown_for_failure_ = true;
  // Out of the failing load's own signal: the view loads the shell's page once it is done.
  if (!show_page_idle_) {
    // Only one idle is queued at a time. A second failure before it runs only changes failure_,
    // and the served page reads failure_ when it is requested.
    show_page_idle_ = g_idle_add(
        [](gpointer self) -> gboolean {
          auto* watch = static_cast<LoadWatch*>(self);
          watch->show_page_idle_ = 0;
          webkit_web_view_load_uri(watch->view_, kLoadFailurePage);
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void LoadWatch::schedule_retry() {
  // Only one retry timer runs at a time, so a new failure restarts the countdown.
  cancel_retry();
  retry_timer_ = g_timeout_add_seconds(
      retry_seconds_,
      [](gpointer self) -> gboolean {
        auto* watch = static_cast<LoadWatch*>(self);
        // Cleared before retry(), so the watch no longer counts this timer as pending.
        watch->retry_timer_ = 0;
        watch->retry();
        return G_SOURCE_REMOVE;
      },
      this);
}

void LoadWatch::cancel_retry() {
  if (retry_timer_) g_source_remove(retry_timer_);
  retry_timer_ = 0;
}

void LoadWatch::retry() {
  // There is nothing to retry once a commit has cleared the failure.
  if (!failure_) return;
  const std::string url = failure_->url;
  webkit_web_view_load_uri(view_, url.c_str());
}

gboolean LoadWatch::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto failure = classify_load_error(uri, error, network_available());
  // Loads that are not network failures keep WebKit's default handling.
  if (!failure) return FALSE;
  static_cast<LoadWatch*>(self)->failed(std::move(*failure));
  return TRUE;  // no page of WebKit's own
}

gboolean LoadWatch::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                  gpointer self) {
  // A certificate error is a failure like any other: there is no way to go on to the page.
  static_cast<LoadWatch*>(self)->failed(tls_failure(uri, errors));
  return TRUE;
}

gboolean LoadWatch::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  // Only responses for the main document are checked; subresources and other decisions pass
  // untouched.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const unsigned status = webkit_uri_response_get_status_code(response);
  const char* uri = webkit_uri_response_get_uri(response);
  // Statuses below 500 and responses for non-web addresses load normally. For example, a 404 shows
  // the server's own page, but a 502 does not.
  if (status < kFirstServerError || !uri || !(g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"))) {
    return FALSE;
  }
  // A server that answers the page with a server error is down for the user as well.
  webkit_policy_decision_ignore(decision);
  static_cast<LoadWatch*>(self)->failed(http_failure(uri, status, soup_status_get_phrase(status)));
  return TRUE;
}

void LoadWatch::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* watch = static_cast<LoadWatch*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  // Events while the view's address is the failure page itself are skipped. Otherwise they would
  // cancel the retry and clear the very failure that page shows.
  if (is_load_failure_page(uri)) return;
  if (event == WEBKIT_LOAD_STARTED) {
    // A load is on its way (an attempt, or a page the user or the program chose): its outcome decides.
    watch->cancel_retry();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // A committed page means the load worked, so back-off starts again at 2 s on the next failure.
    watch->failure_.reset();
    watch->attempts_ = 0;
    watch->page_shown_for_failure_ = false;
    watch->cancel_retry();
  }
}

void LoadWatch::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  auto* watch = static_cast<LoadWatch*>(self);
  // Acts only while a retry is waiting; a load already under way, or no failure at all, leaves
  // things as they are.
  if (!available || !watch->failure_ || !watch->retry_timer_) return;
  // Back on the network: try now, and from the shortest pause again.
  watch->attempts_ = 0;
  watch->cancel_retry();
  watch->retry();
}

void LoadWatch::serve_internal_page(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool failure_page = uri && g_strcmp0(g_uri_get_host(uri), kLoadFailureHost) == 0 &&
                            (g_strcmp0(g_uri_get_path(uri), "/") == 0 || g_strcmp0(g_uri_get_path(uri), "") == 0);
  if (uri) g_uri_unref(uri);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* watch = view ? static_cast<LoadWatch*>(g_object_get_data(G_OBJECT(view), kWatchKey)) : nullptr;
  // Also answers not-found when the view has no watch or nothing has failed, for example when the
  // address is reloaded after a successful page.
  if (!failure_page || !watch || !watch->failure_) {
    finish_not_found(request);
    return;
  }
  const char* product = g_get_application_name();
  // The page shows the pause already chosen for the next attempt, and the application name, or
  // "The service" when there is none.
  const std::string page = load_failure_page(*watch->failure_, product ? product : "", watch->retry_seconds_);
  GBytes* bytes = g_bytes_new(page.data(), page.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page is plain text and a link: nothing of it runs, nothing loads from elsewhere.
  soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace shell::gtk
