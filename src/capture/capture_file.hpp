#pragma once
// The file a capture arrives in: a private folder made for one run, the checks a file must pass
// before its bytes are taken, and the data URL the bytes are encoded into as they are read.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "shell/result.hpp"

namespace brindlewick::capture {

// The data URL of the capture (never of an empty file), or no capture, or an error text that
// begins "Failed to run screencapture: " or "Failed to read capture: ".
using CaptureRun = shell::Result<std::optional<std::string>>;

// Captures larger than this are refused rather than held in memory.
inline constexpr std::size_t kCaptureSizeLimit = std::size_t{256} << 20;

// "message (os error N)", the system's message for an error number.
std::string os_error_text(int error);

// `TMPDIR` when set (unchanged, even when empty), else `XDG_RUNTIME_DIR` when set and not
// empty, else "/tmp".
std::string temporary_directory();

// A folder only this user can enter (mode 0700, made with `mkdtemp` inside the temporary
// directory, so its name cannot be guessed), removed with all it holds when the value ends.
class PrivateFolder {
 public:
  static shell::Result<PrivateFolder> make();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::string& path() const noexcept { return path_; }

 private:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Takes the capture file at `path`: opened without following a link and without blocking,
// accepted only when it is a regular file of this user no larger than `limit`, read and
// encoded straight into its data URL, and removed once read (unless something else has taken
// its name meanwhile). Nothing at the path, or an empty file, is no capture.
CaptureRun take_capture_file(const std::string& path, std::size_t limit = kCaptureSizeLimit);

// "data:image/png;base64," followed by the bytes in padded standard Base64.
std::string png_data_url(std::span<const unsigned char> png);

}  // namespace brindlewick::capture
