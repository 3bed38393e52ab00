#pragma once
// Whether the program may record the screen, and asking the system for that permission.
// Each call asks the platform afresh; nothing is cached.

namespace brindlewick::capture {

// The platform's own answers: CoreGraphics on macOS; on Linux, whether a screenshot portal or a
// capture tool is there (a capture can be taken), never prompting.
bool preflight_screen_capture_access();
bool request_screen_capture_access();

// Bodies of the commands `check_screen_capture_permission` and
// `request_screen_capture_permission`: each passes the platform's boolean through unchanged.
bool check_screen_capture_permission();
bool request_screen_capture_permission();

}  // namespace brindlewick::capture
