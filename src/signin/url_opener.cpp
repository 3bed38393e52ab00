#include "signin/url_opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shell/runtime.hpp"
#include "signin/os_error.hpp"

extern char** environ;

namespace brindlewick::signin {

namespace {

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // Standard input, output and error on the null device.
  int silence() {
    if (!ok_) return ENOMEM;
    const int flags[] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd)
      if (int rc = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags[fd], 0)) return rc;
    return 0;
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child starts with no blocked signals and with SIGPIPE at its default action, whatever
  // this process has set for itself.
  int reset_signals() {
    if (!ok_) return ENOMEM;
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &pipe)) return rc;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

int wait_for(pid_t pid, int& status) {
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::string find_url_opener() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // only absolute entries
    std::string candidate = std::string(dir) + "/xdg-open";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/xdg-open";
}

std::string quote_for_message(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (byte >= 0x20 && byte <= 0x7E) {
          out += ch;
        } else {
          out += "\\x";
          out += digits[byte >> 4];
          out += digits[byte & 0x0F];
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_wait_status(int status) {
  std::string raw = "(wait status " + std::to_string(status) + ")";
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status)) + " " + raw;
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status)) + " " + raw;
  return raw;
}

shell::Result<void> run_url_opener(const std::string& program, const std::string& url) {
  if (program.find('\0') != std::string::npos || url.find('\0') != std::string::npos)
    return shell::make_error("nul byte found in provided data");

  SpawnActions actions;
  SpawnAttributes attributes;
  if (int rc = actions.silence()) return shell::make_error(os_error_text(rc));
  if (int rc = attributes.reset_signals()) return shell::make_error(os_error_text(rc));

  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ))
    return shell::make_error(os_error_text(rc));

  int status = 0;
  auto wait = [&] { return wait_for(pid, status); };
  shell::Runtime* runtime = shell::Runtime::current();
  if (int rc = runtime ? runtime->block_in_place(wait) : wait()) return shell::make_error(os_error_text(rc));

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return shell::make_error("Launcher " + quote_for_message(program) + " " + quote_for_message(url) +
                           " failed with " + describe_wait_status(status));
}

}  // namespace brindlewick::signin
