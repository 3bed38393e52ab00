#pragma once
// Interactive capture through the desktop portal (org.freedesktop.portal.Screenshot) on the
// session bus: the desktop asks the user for an area and hands back the picture's file. Works on
// X11 and Wayland sessions alike.

#include <chrono>
#include <optional>

#include "capture/capture_file.hpp"

namespace brindlewick::capture {

// How long a capture waits for the portal's answer before it gives up: three minutes, or the
// whole seconds in `BRINDLEWICK_CAPTURE_PORTAL_TIMEOUT` when that holds a positive number.
std::chrono::milliseconds portal_wait_bound();

// True when the session bus is reachable and a portal there offers Screenshot. Never prompts.
bool screenshot_portal_available();

// One interactive capture through the portal, blocking until it answers or `bound` has passed
// (then the request is closed and the capture fails). No value when there is no screenshot
// portal to ask. The portal's file is read and removed as a capture file is; a cancel is no
// capture; a portal error is "Failed to run screencapture: " + the portal's message.
std::optional<CaptureRun> capture_through_portal(std::chrono::milliseconds bound);

}  // namespace brindlewick::capture
