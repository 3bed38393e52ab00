#include "capture/capture_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace brindlewick::capture {

namespace {

constexpr char kDataUrlPrefix[] = "data:image/png;base64,";
constexpr std::size_t kPrefixLength = sizeof kDataUrlPrefix - 1;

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

shell::Error read_error(const std::string& reason) { return shell::make_error("Failed to read capture: " + reason); }

std::string size_limit_reason(std::size_t limit) {
  if (limit % (std::size_t{1} << 20) == 0) {
    return "the capture is larger than " + std::to_string(limit >> 20) + " MiB";
  }
  return "the capture is larger than " + std::to_string(limit) + " bytes";
}

// The data URL of n bytes, written in one reserved text as the bytes come in. Every chunk but
// the last must hold a multiple of three bytes, so that padding only ever ends the text.
class DataUrlWriter {
 public:
  explicit DataUrlWriter(std::size_t expected_bytes) {
    url_.reserve(kPrefixLength + sodium_base64_ENCODED_LEN(expected_bytes, sodium_base64_VARIANT_ORIGINAL));
    url_.append(kDataUrlPrefix, kPrefixLength);
  }
  void append(const unsigned char* bytes, std::size_t count) {
    if (count == 0) return;
    const std::size_t start = url_.size();
    const std::size_t encoded = sodium_base64_ENCODED_LEN(count, sodium_base64_VARIANT_ORIGINAL);  // with the NUL
    url_.resize(start + encoded);
    sodium_bin2base64(url_.data() + start, encoded, bytes, count, sodium_base64_VARIANT_ORIGINAL);
    url_.resize(start + encoded - 1);
  }
  std::string take() && { return std::move(url_); }

 private:
  std::string url_;
};

}  // namespace

std::string os_error_text(int error) {
  char buffer[256];
  const char* message = strerror_r(error, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error) + ")";
}

std::string temporary_directory() {
  if (const char* tmpdir = std::getenv("TMPDIR")) return tmpdir;
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"); runtime_dir && *runtime_dir) return runtime_dir;
  return "/tmp";
}

shell::Result<PrivateFolder> PrivateFolder::make() {
  std::string pattern = temporary_directory();
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += "bw-capture-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return shell::make_error(os_error_text(errno));
  return PrivateFolder(std::move(pattern));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);  // does not follow links inside
}

CaptureRun take_capture_file(const std::string& path, std::size_t limit) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::optional<std::string> none;

  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT) return none;
    return read_error(os_error_text(errno));
  }

  // What the name stands for decides before anything is opened: no FIFO or device is ever opened.
  struct stat named {};
  if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return none;
    return read_error(os_error_text(errno));
  }
  if (S_ISLNK(named.st_mode)) return read_error("the capture is a symbolic link, not a file");
  if (S_ISDIR(named.st_mode)) return read_error(os_error_text(EISDIR));
  if (!S_ISREG(named.st_mode)) return read_error("the capture is not a regular file");

  FileDescriptor fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return none;
    if (errno == ELOOP) return read_error("the capture is a symbolic link, not a file");
    return read_error(os_error_text(errno));
  }
  // The checks that count are made on the file that was opened.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return read_error(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return read_error("the capture is not a regular file");
  if (info.st_uid != ::geteuid()) return read_error("the capture belongs to another user");
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) return read_error(size_limit_reason(limit));

  DataUrlWriter url(static_cast<std::size_t>(info.st_size));
  std::vector<unsigned char> chunk(3 * 16384);
  std::size_t total = 0;
  for (bool end = false; !end;) {
    std::size_t filled = 0;
    while (filled < chunk.size()) {
      const ssize_t n = ::read(fd.get(), chunk.data() + filled, chunk.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return read_error(os_error_text(errno));
      }
      if (n == 0) {
        end = true;
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    total += filled;
    if (total > limit) return read_error(size_limit_reason(limit));  // grew while being read
    url.append(chunk.data(), filled);
  }

  // Removed only while the name still stands for the file that was read.
  struct stat now {};
  if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == info.st_dev &&
      now.st_ino == info.st_ino) {
    ::unlinkat(folder.get(), name.c_str(), 0);
  }
  if (total == 0) return none;
  return std::optional<std::string>(std::move(url).take());
}

std::string png_data_url(std::span<const unsigned char> png) {
  DataUrlWriter url(png.size());
  url.append(png.data(), png.size());
  return std::move(url).take();
}

}  // namespace brindlewick::capture
