#pragma once
// The notification-click relay: a page's "notification-click" reaches the pages again as
// "custom-notification-click", {"notification_data": <the received payload text, as a string>}.

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/events.hpp"

namespace brindlewick {

// The text in double quotes: a backslash before every '"' and '\'; tab, carriage return, line
// feed and NUL as \t, \r, \n and \0; a combining mark or a character that is not printable as
// \u{hex}, lower-case hexadecimal; a byte that is not valid UTF-8 as \u{fffd}; every other
// character unchanged.
std::string quoted_text(std::string_view text);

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
