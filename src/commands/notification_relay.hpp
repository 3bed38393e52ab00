#pragma once
// The notification-click relay: a page's "notification-click" reaches the pages again as
// "custom-notification-click", {"notification_data": <the received payload text, as a string>}.

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/events.hpp"

namespace brindlewick {

// {"notification_data": payload_text} with the text as a JSON string, unparsed.
std::string custom_notification_click_json(std::string_view payload_text);

// The subscriber to "notification-click". Writes "Notification clicked: " and the payload in
// quoted form to standard output, then emits "custom-notification-click" through the window
// "main" (nothing when there is none); a failed emission writes "Failed to emit event: " and
// the error to standard error.
void relay_notification_click(const shell::App& app, const shell::Event& event);
// The same, writing to `out` and `err`.
void relay_notification_click(const shell::App& app, const shell::Event& event, std::FILE* out, std::FILE* err);

}  // namespace brindlewick
