#include "capture/screen_permission.hpp"

#if defined(__APPLE__)
#include <CoreGraphics/CoreGraphics.h>
#endif

namespace brindlewick::capture {

#if defined(__APPLE__)
bool preflight_screen_capture_access() { return CGPreflightScreenCaptureAccess(); }
bool request_screen_capture_access() { return CGRequestScreenCaptureAccess(); }
#else
// X11 has no per-program screen-recording permission: any client may read the screen.
bool preflight_screen_capture_access() { return true; }
bool request_screen_capture_access() { return true; }
#endif

bool check_screen_capture_permission() { return preflight_screen_capture_access(); }
bool request_screen_capture_permission() { return request_screen_capture_access(); }

}  // namespace brindlewick::capture
