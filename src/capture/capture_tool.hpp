#pragma once
// One interactive screen capture, taken the way the desktop offers: through the desktop portal's
// Screenshot when the session bus has one, else with a capture tool found on the search path.
// The picture comes back as the PNG data URL that hands it to a page.

#include <optional>
#include <string>

#include "capture/capture_file.hpp"
#include "shell/result.hpp"

namespace brindlewick::capture {

// Asks the screenshot portal (waiting at most `portal_wait_bound()`), or, without one, runs the
// first capture tool on the search path; with neither, "Failed to run screencapture: " + the
// message of error number 2. Blocks the calling thread for as long as the user's selection
// takes. Every run has a capture file of its own, so runs may overlap.
CaptureRun run_native_capture();

// Whether a capture can be taken: a screenshot portal or a capture tool is there.
bool native_capture_available();

// The answer of the capture command: the data URL, nothing, or the run's error text unchanged.
shell::Result<std::optional<std::string>> capture_answer(CaptureRun run);

}  // namespace brindlewick::capture
