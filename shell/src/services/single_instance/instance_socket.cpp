#include "services/single_instance/instance_socket.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell::single_instance {
namespace {

constexpr int kConnectTimeoutSeconds = 5;

std::optional<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path) || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

std::string errno_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred)) return false;
  return cred.uid == ::geteuid();
}

Connection connect_to_instance(const std::string& path) {
  Connection result;
  auto address = unix_address(path);
  if (!address) return result;

  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) {
    result.lookup = errno == ENOENT ? Lookup::NoInstance : Lookup::Unavailable;
    return result;
  }
  // Never write to a file that another user could have put there, nor through a link.
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) return result;

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return result;
  // Bounds the wait on a listener whose backlog is full, and every write afterwards.
  timeval timeout{kConnectTimeoutSeconds, 0};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    result.lookup = (errno == ECONNREFUSED || errno == ENOENT) ? Lookup::NoInstance : Lookup::Unavailable;
    return result;
  }
  if (!peer_is_same_user(fd.get())) return result;
  result.lookup = Lookup::Connected;
  result.socket = std::move(fd);
  return result;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<ListeningSocket> ListeningSocket::create(const std::string& path) {
  if (!unix_address(path)) return make_error("socket path too long: " + path);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);

  // The socket is made inside a fresh directory of our own, closed to everyone else, given its
  // final mode there, and then renamed over the path: nobody can reach it before it is 0600,
  // and a stale file is replaced in one step.
  std::string scratch = dir + "/." + base + ".XXXXXX";
  if (!::mkdtemp(scratch.data())) return make_error(errno_text("mkdtemp"));
  const std::string staged = scratch + "/s";
  auto cleanup = [&] {
    ::unlink(staged.c_str());
    ::rmdir(scratch.c_str());
  };
  auto staged_address = unix_address(staged);
  if (!staged_address) {
    cleanup();
    return make_error("socket path too long: " + staged);
  }

  ListeningSocket out;
  out.socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!out.socket_) {
    auto error = make_error(errno_text("socket"));
    cleanup();
    return error;
  }
  struct stat info{};
  if (::bind(out.socket_.get(), reinterpret_cast<const sockaddr*>(&*staged_address), sizeof(*staged_address)) != 0 ||
      ::chmod(staged.c_str(), 0600) != 0 || ::listen(out.socket_.get(), SOMAXCONN) != 0 ||
      ::lstat(staged.c_str(), &info) != 0 || ::rename(staged.c_str(), path.c_str()) != 0) {
    auto error = make_error(errno_text("listen"));
    cleanup();
    return error;
  }
  ::rmdir(scratch.c_str());
  out.path_ = path;
  out.device_ = info.st_dev;
  out.inode_ = info.st_ino;
  return out;
}

void ListeningSocket::remove_file() const {
  if (path_.empty()) return;
  struct stat info{};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

}  // namespace shell::single_instance
