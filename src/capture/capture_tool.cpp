#include "capture/capture_tool.hpp"

#include <cerrno>

#include "capture/screenshot_portal.hpp"
#include "capture/tool_fallback.hpp"

namespace brindlewick::capture {

CaptureRun run_native_capture() {
  if (auto through_portal = capture_through_portal(portal_wait_bound())) return std::move(*through_portal);
  if (auto tool = find_capture_tool()) return run_capture_tool(*tool);
  return shell::make_error("Failed to run screencapture: " + os_error_text(ENOENT));
}

bool native_capture_available() { return find_capture_tool().has_value() || screenshot_portal_available(); }

shell::Result<std::optional<std::string>> capture_answer(CaptureRun run) { return run; }

}  // namespace brindlewick::capture
