#include "trusted_certificate.hpp"

#include <cstdio>

#include "glib_ptr.hpp"
#include "shell/url.hpp"

namespace shell::gtk {

#ifdef SHELL_GTK_TRUSTED_CERTIFICATE

void trust_local_certificate(WebKitWebContext* context, const std::string& frontend_url) {
  auto frontend = Url::parse(frontend_url);
  if (!frontend.ok() || !frontend->host() || frontend->scheme() != "https") return;
  GError* raw_error = nullptr;
  GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_file(SHELL_GTK_TRUSTED_CERTIFICATE, &raw_error));
  GErrorPtr error(raw_error);
  if (!certificate) {
    std::fprintf(stderr, "cannot read the trusted certificate %s: %s\n", SHELL_GTK_TRUSTED_CERTIFICATE,
                 error ? error->message : "unknown error");
    return;
  }
  const std::string host(*frontend->host());
  webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
}

#else

void trust_local_certificate(WebKitWebContext*, const std::string&) {}

#endif

}  // namespace shell::gtk
