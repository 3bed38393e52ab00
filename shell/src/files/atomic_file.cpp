#include "shell/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace shell {
namespace {

std::string os_error() { return std::strerror(errno); }

std::string temporary_name(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += digits[random() % 36];
  // Hidden, and recognisably ours if a crash leaves it behind.
  return "." + name.substr(0, 200) + "." + suffix + ".tmp";
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Status make_folders(const std::string& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    errno = ENOTDIR;
    return make_error(folder + ": " + os_error());
  }
  auto slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = make_folders(folder.substr(0, slash)); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return make_error(folder + ": " + os_error());
  return {};
}

}  // namespace

Status write_file_atomically(int dir_fd, const std::string& name, std::string_view contents, mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return make_error("not a file name: " + name);
  }
  struct stat old {};
  const bool replacing = ::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return make_error(os_error());
  }

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = temporary_name(name);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return make_error(os_error());
  }
  if (fd < 0) return make_error(os_error());

  auto fail = [&](std::string cause) -> Status {
    ::close(fd);
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return make_error(std::move(cause));
  };
  if (replacing && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(os_error());
  if (!write_all(fd, contents)) return fail(os_error());
  if (::fsync(fd) != 0) return fail(os_error());
  if (::close(fd) != 0) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return make_error(os_error());
  }
  // rename replaces the name itself: a link standing there is replaced, not followed.
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    std::string cause = os_error();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return make_error(cause);
  }
  // The rename itself reaches the disk with the folder.
  (void)::fsync(dir_fd);
  return {};
}

Status write_file_atomically(const std::string& path, std::string_view contents, mode_t mode) {
  auto slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (auto made = make_folders(folder); !made) return made;
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return make_error(folder + ": " + os_error());
  auto written = write_file_atomically(dir_fd, name, contents, mode);
  ::close(dir_fd);
  return written;
}

}  // namespace shell
