#include "web_notifications.hpp"

#include <glib.h>

namespace shell::gtk {

namespace {

void initialize_permissions(WebKitWebContext* context, gpointer frontend_url) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(static_cast<const char*>(frontend_url));
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

}  // namespace

void allow_web_notifications(WebKitWebContext* context, const std::string& frontend_url) {
  if (frontend_url.empty()) return;
  g_signal_connect_data(context, "initialize-notification-permissions", G_CALLBACK(initialize_permissions),
                        g_strdup(frontend_url.c_str()), [](gpointer data, GClosure*) { g_free(data); },
                        GConnectFlags(0));
}

}  // namespace shell::gtk
