#pragma once
// One interactive screen capture with the system's "screencapture" tool, run into a temporary
// file of this process, and the PNG data URL that hands the picture to a page.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace brindlewick::capture {

// The whole content of the capture file (never empty), or no capture, or an error text that
// begins "Failed to run screencapture: " or "Failed to read capture: ".
using CaptureRun = shell::Result<std::optional<std::vector<unsigned char>>>;

// `TMPDIR` (unchanged, even when empty), else `XDG_RUNTIME_DIR`, else "/tmp", joined with
// "bw-capture-<pid>.png".
std::string capture_file_path();

// Removes the capture file, runs "screencapture" "-i" "-o" <path> from the search path with the
// program's own streams, environment and working directory, waits for it, and takes the file.
// Blocks the calling thread for as long as the user's selection takes. Two runs of one process
// share the file, so they must not overlap.
CaptureRun run_native_capture();

// "data:image/png;base64," followed by the bytes in padded standard Base64.
std::string png_data_url(std::span<const unsigned char> png);

// The answer of the capture command: the data URL, nothing, or the run's error text unchanged.
shell::Result<std::optional<std::string>> capture_answer(CaptureRun run);

}  // namespace brindlewick::capture
