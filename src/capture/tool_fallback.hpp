#pragma once
// Interactive capture with a tool found on the search path, for desktops without a screenshot
// portal: "screencapture" first (a macOS-like tool, or a stand-in), then the common Linux tools
// that let the user select an area.

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_file.hpp"

namespace brindlewick::capture {

// A capture tool as found on the search path.
struct FoundTool {
  std::string name;                   // "screencapture", "gnome-screenshot", ...
  std::string path;                   // absolute path of its executable
  std::optional<std::string> picker;  // absolute path of "slurp", which picks the area for "grim"
};

// The first of "screencapture", "gnome-screenshot", "spectacle", "maim" and "grim" (with
// "slurp") that the search path (`PATH`, absolute entries only) holds as an executable.
std::optional<FoundTool> find_capture_tool();

// Runs the tool directly (no shell) into a capture file in a private folder, with the program's
// own streams, environment and working directory, no blocked signals and SIGPIPE at its default
// action, waits for it, and takes the file. The folder is gone when this returns. A tool that
// ends other than with exit code 0 is no capture.
CaptureRun run_capture_tool(const FoundTool& tool);

}  // namespace brindlewick::capture
