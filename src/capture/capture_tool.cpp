#include "capture/capture_tool.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace brindlewick::capture {

namespace {

constexpr const char* kToolName = "screencapture";

// The system's message for an error number, as "message (os error N)".
std::string os_error_text(int error) {
  char buffer[256];
  const char* message = strerror_r(error, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error) + ")";
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Starts the tool and waits for it. The exit status, or the error number of the failed step.
struct ToolEnd {
  int error = 0;   // non-zero: starting or waiting failed
  int status = 0;  // waitpid status otherwise
};

ToolEnd run_tool(const std::string& path) {
  std::string arg0 = kToolName, interactive = "-i", no_shadow = "-o", file = path;
  char* argv[] = {arg0.data(), interactive.data(), no_shadow.data(), file.data(), nullptr};
  pid_t pid = 0;
  if (int error = posix_spawnp(&pid, kToolName, nullptr, nullptr, argv, environ); error != 0) {
    return {error, 0};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {errno, 0};
  }
  return {0, status};
}

// The whole file; an error number when it cannot be opened or read.
std::optional<std::vector<unsigned char>> read_whole_file(const std::string& path, int& error) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    return std::nullopt;
  }
  std::vector<unsigned char> content;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  unsigned char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    if (n == 0) return content;
    content.insert(content.end(), chunk, chunk + n);
  }
}

// `TMPDIR` when set; else the per-user private directory that the session reports
// (`XDG_RUNTIME_DIR`, mode 0700), so that the predictable name does not lie in a directory that
// every user may write to; else "/tmp".
std::string temporary_directory() {
  if (const char* tmpdir = std::getenv("TMPDIR")) return tmpdir;
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"); runtime_dir && *runtime_dir) return runtime_dir;
  return "/tmp";
}

}  // namespace

std::string capture_file_path() {
  std::string dir = temporary_directory();
  std::string name = "bw-capture-" + std::to_string(::getpid()) + ".png";
  if (dir.empty()) return name;
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

CaptureRun run_native_capture() {
  const std::string path = capture_file_path();

  // A file left by an earlier run must never be taken for this capture.
  ::unlink(path.c_str());

  ToolEnd end = run_tool(path);
  if (end.error != 0) return shell::make_error("Failed to run screencapture: " + os_error_text(end.error));
  if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0) return std::optional<std::vector<unsigned char>>{};

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<std::vector<unsigned char>>{};

  int error = 0;
  auto content = read_whole_file(path, error);
  if (!content) return shell::make_error("Failed to read capture: " + os_error_text(error));

  ::unlink(path.c_str());
  if (content->empty()) return std::optional<std::vector<unsigned char>>{};
  return std::optional<std::vector<unsigned char>>(std::move(*content));
}

std::string png_data_url(std::span<const unsigned char> png) {
  static constexpr char kPrefix[] = "data:image/png;base64,";
  constexpr std::size_t prefix_length = sizeof kPrefix - 1;
  const std::size_t encoded_size = sodium_base64_ENCODED_LEN(png.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string url(prefix_length + encoded_size, '\0');
  std::memcpy(url.data(), kPrefix, prefix_length);
  sodium_bin2base64(url.data() + prefix_length, encoded_size, png.data(), png.size(), sodium_base64_VARIANT_ORIGINAL);
  url.resize(url.size() - 1);  // the encoder's terminating NUL
  return url;
}

shell::Result<std::optional<std::string>> capture_answer(CaptureRun run) {
  if (!run) return std::move(run).take_error();
  if (!run.value()) return std::optional<std::string>{};
  return std::optional<std::string>(png_data_url(*run.value()));
}

}  // namespace brindlewick::capture
