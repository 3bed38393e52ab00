#pragma once
// A demo or test build trusts one locally generated certificate, for the frontend host only.
// A release build compiles no such trust in: pages then meet the system's certificates alone.

#include <string>

#include <webkit2/webkit2.h>

namespace shell::gtk {

void trust_local_certificate(WebKitWebContext* context, const std::string& frontend_url);

}  // namespace shell::gtk
