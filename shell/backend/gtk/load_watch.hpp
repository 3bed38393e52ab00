#pragma once
// Watches the page loads of one web view: a load that fails (no network, DNS, TLS certificate,
// server down or answering with a server error) puts the shell's own page in its place, says
// so in one line on standard error, and is tried again by itself, with a growing pause and at
// once when the network comes back.

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "load_failure.hpp"

namespace shell::gtk {

class LoadWatch {
 public:
  LoadWatch(WebKitWebView* view, std::string label);
  ~LoadWatch();
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  // The view shows the page of a failed load.
  bool showing_failure_page() const;
  // The page that failed, while its failure is not mended.
  const std::optional<LoadFailure>& failure() const { return failure_; }

  // Answers requests for the shell's internal scheme of the views' web context.
  static void serve_internal_page(WebKitURISchemeRequest* request, gpointer);

 private:
  void failed(LoadFailure failure);
  void schedule_retry();
  void cancel_retry();
  void retry();

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);

  WebKitWebView* view_;
  std::string label_;
  std::optional<LoadFailure> failure_;
  unsigned attempts_ = 0;       // failed loads in a row
  unsigned retry_seconds_ = 0;  // the pause before the next attempt
  guint retry_timer_ = 0;
  guint show_page_idle_ = 0;
  bool page_shown_for_failure_ = false;  // the failure page shows the current failure
};

}  // namespace shell::gtk
