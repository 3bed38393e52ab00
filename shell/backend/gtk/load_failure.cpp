/*
 * Turns a failed load into a LoadFailure of one kind, a sentence for the user and a complete HTML
 * page. classify_load_error, tls_failure and http_failure build LoadFailure values. failure_reason
 * puts them into words by kind, and load_failure_page fills the template's placeholders with
 * escaped text and a retry link.
 */
#include "load_failure.hpp"

#include <cstring>
#include <string_view>

#include <webkit2/webkit2.h>

#include "load_failure_page.hpp"

namespace shell::gtk {

namespace {

// Escapes the five HTML-special characters, so text taken from the URL or from the network layer
// cannot add markup to the page.
std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the placeholder itself
  // is not expanded again and the loop ends.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Falls back to the whole URL when it cannot be parsed or has no host, so the sentence always
// names something.
std::string host_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return url;
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : url;
  g_uri_unref(uri);
  return host;
}

bool is_web_address(const std::string& url) {
  // A case-sensitive prefix test: only these two schemes are treated as pages that can fail for
  // the network's sake.
  return url.starts_with("https://") || url.starts_with("http://");
}

std::string certificate_problems(GTlsCertificateFlags errors) {
  static constexpr struct {
    GTlsCertificateFlags flag;
    const char* words;
  } kProblems[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "issued by an authority this computer does not trust"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "made out for another server"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure"},
  };
  // Matching flags are joined in table order. For example, an unknown CA plus an expired
  // certificate gives "issued by an authority this computer does not trust, expired", and flags
  // outside the table give "not valid".
  std::string out;
  for (const auto& problem : kProblems) {
    if (!(errors & problem.flag)) continue;
    if (!out.empty()) out += ", ";
    out += problem.words;
  }
  return out.empty() ? "not valid" : out;
}

}  // namespace

bool is_load_failure_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(kLoadFailurePage);
}

std::optional<LoadFailure> classify_load_error(const char* url, const GError* error, bool network_available) {
  if (!url || !error) return std::nullopt;
  const std::string address = url;
  // Addresses of the shell's own and of other schemes never get the failure page.
  if (!is_web_address(address)) return std::nullopt;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return std::nullopt;
  }
  // Cancelled loads, as when another load replaces this one, are not treated as failures.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return std::nullopt;
  }
  LoadFailure failure{address, FailureKind::unreachable, error->message ? error->message : ""};
  // Offline takes precedence over the error's domain: a DNS error with no network is reported as
  // offline.
  if (!network_available) {
    failure.kind = FailureKind::offline;
  } else if (error->domain == G_RESOLVER_ERROR) {
    failure.kind = FailureKind::dns;
  } else if (error->domain == G_TLS_ERROR) {
    failure.kind = FailureKind::tls;
  }
  return failure;
}

LoadFailure tls_failure(const char* url, GTlsCertificateFlags errors) {
  return LoadFailure{url ? url : "", FailureKind::tls, "The certificate is " + certificate_problems(errors)};
}

LoadFailure http_failure(const char* url, unsigned status, const char* reason) {
  // For example, 503 with "Service Unavailable" gives "HTTP status 503 Service Unavailable"; a
  // null or empty reason leaves the number alone.
  std::string detail = "HTTP status " + std::to_string(status);
  if (reason && *reason) detail += std::string(" ") + reason;
  return LoadFailure{url ? url : "", FailureKind::http, detail};
}

std::string failure_reason(const LoadFailure& failure) {
  const std::string host = host_of(failure.url);
  switch (failure.kind) {
    case FailureKind::offline: return "This computer is not connected to a network.";
    case FailureKind::dns: return "The server name " + host + " could not be found (DNS).";
    case FailureKind::tls: return "The secure connection to " + host + " failed: its TLS certificate is not trusted.";
    case FailureKind::http: return "The server " + host + " answered with an error (" + failure.detail + ").";
    case FailureKind::unreachable: break;
  }
  return "The server " + host + " cannot be reached.";
}

std::string load_failure_page(const LoadFailure& failure, const std::string& product, unsigned retry_seconds) {
  std::string page = kLoadFailurePageHtml;
  // An empty product name gives "The service cannot reach its service".
  const std::string title = (product.empty() ? std::string("The service") : product) + " cannot reach its service";
  replace(page, "{{TITLE}}", html_escaped(title));
  replace(page, "{{REASON}}", html_escaped(failure_reason(failure)));
  replace(page, "{{DETAIL}}", html_escaped(failure.detail));
  replace(page, "{{NEXT}}", html_escaped("Trying again by itself in " + std::to_string(retry_seconds) + " s."));
  // Retry is a plain link to the page that failed: the shell's own page needs no script.
  const std::string retry = is_web_address(failure.url)
                                ? "<a class=\"retry\" id=\"retry\" href=\"" + html_escaped(failure.url) +
                                      "\" autofocus>Retry</a>"
                                : std::string();
  replace(page, "{{RETRY}}", retry);
  return page;
}

}  // namespace shell::gtk
