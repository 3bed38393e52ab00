#pragma once
// Why a page could not be loaded, in words for the user, and the page of the shell's own that
// says so in place of the page that failed.

#include <optional>
#include <string>

#include <gio/gio.h>

namespace shell::gtk {

// Served under the shell's internal scheme, on a host of its own: not the internal host whose
// pages are local, so the page can call no command.
inline constexpr const char kInternalScheme[] = "shell";
inline constexpr const char kLoadFailureHost[] = "load-failure";
inline constexpr const char kLoadFailurePage[] = "shell://load-failure/";

bool is_load_failure_page(const char* uri);

enum class FailureKind { offline, dns, tls, http, unreachable };

struct LoadFailure {
  std::string url;     // the page that failed
  FailureKind kind = FailureKind::unreachable;
  std::string detail;  // the network layer's own words, for the curious
};

// A failed load as the user should hear of it; none for a load that did not fail for the
// network's sake (cancelled, replaced by another one, turned into a download, an address
// of the shell's own).
std::optional<LoadFailure> classify_load_error(const char* url, const GError* error, bool network_available);
LoadFailure tls_failure(const char* url, GTlsCertificateFlags errors);
LoadFailure http_failure(const char* url, unsigned status, const char* reason);

// One short sentence: why the service cannot be reached.
std::string failure_reason(const LoadFailure& failure);
// The whole page, next attempt in `retry_seconds`.
std::string load_failure_page(const LoadFailure& failure, const std::string& product, unsigned retry_seconds);

}  // namespace shell::gtk
