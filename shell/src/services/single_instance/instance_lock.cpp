#include "services/single_instance/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shell::single_instance {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

InstanceLock::Outcome InstanceLock::try_take(const std::string& path, InstanceLock& out) {
  // Not through a link, never waiting on a FIFO, and read-only: nothing is ever written to it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return Outcome::Refused;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
    return Outcome::Refused;
  }
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Refused;
  // The holder before us may have removed the file after we opened it: a lock on a file that
  // is no longer at the path keeps nobody out.
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || !same_file(now, opened)) return Outcome::Busy;
  out.fd_ = std::move(fd);
  out.path_ = path;
  return Outcome::Held;
}

void InstanceLock::remove_and_release() {
  if (!fd_) return;
  struct stat opened {}, now {};
  if (::fstat(fd_.get(), &opened) == 0 && ::lstat(path_.c_str(), &now) == 0 && same_file(now, opened)) {
    ::unlink(path_.c_str());
  }
  fd_.reset();
}

}  // namespace shell::single_instance
