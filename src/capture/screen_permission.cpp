#include "capture/screen_permission.hpp"

#if defined(__APPLE__)
#include <CoreGraphics/CoreGraphics.h>
#else
#include "capture/capture_tool.hpp"
#endif

namespace brindlewick::capture {

#if defined(__APPLE__)
bool preflight_screen_capture_access() { return CGPreflightScreenCaptureAccess(); }
bool request_screen_capture_access() { return CGRequestScreenCaptureAccess(); }
#else
// Linux desktops have no standing screen-recording permission: the portal asks the user at
// capture time, and a capture tool may read the screen. So the answer is whether a capture can
// be taken at all, and asking never prompts.
bool preflight_screen_capture_access() { return native_capture_available(); }
bool request_screen_capture_access() { return native_capture_available(); }
#endif

bool check_screen_capture_permission() { return preflight_screen_capture_access(); }
bool request_screen_capture_permission() { return request_screen_capture_access(); }

}  // namespace brindlewick::capture
