#pragma once
// The pages' web Notification API: the application's own origin may show notifications from
// the start (Notification.permission is "granted" there); other origins are answered no.

#include <string>

#include <webkit2/webkit2.h>

namespace shell::gtk {

void allow_web_notifications(WebKitWebContext* context, const std::string& frontend_url);

}  // namespace shell::gtk
