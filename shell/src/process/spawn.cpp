#include "shell/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

extern char** environ;

namespace shell {
namespace {

std::string os_error(int code) { return std::strerror(code); }

class FileActions {
 public:
  FileActions() { rc_ = posix_spawn_file_actions_init(&actions_); }
  ~FileActions() {
    if (rc_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  int prepare(const ProgramStreams& streams) {
    if (rc_) return rc_;
    if (streams.silence) {
      const int flags[] = {O_RDONLY, O_WRONLY, O_WRONLY};
      for (int fd = 0; fd < 3; ++fd) {
        if (int rc = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags[fd], 0)) return rc;
      }
    }
    if (streams.output_fd != -1) {
      if (int rc = posix_spawn_file_actions_adddup2(&actions_, streams.output_fd, STDOUT_FILENO)) return rc;
    }
    // Nothing of ours but the standard streams reaches the child (sockets, locks, pipes).
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int rc_ = 0;
};

class Attributes {
 public:
  Attributes() { rc_ = posix_spawnattr_init(&attr_); }
  ~Attributes() {
    if (rc_ == 0) posix_spawnattr_destroy(&attr_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  // No blocked signal and every signal at its default action, whatever this process set.
  int reset_signals() {
    if (rc_) return rc_;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int rc_ = 0;
};

std::string describe_end(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended (wait status " + std::to_string(status) + ")";
}

}  // namespace

int start_program(const std::string& path, const std::vector<std::string>& argv, const ProgramStreams& streams,
                  pid_t& pid) {
  FileActions actions;
  Attributes attributes;
  if (int rc = actions.prepare(streams)) return rc;
  if (int rc = attributes.reset_signals()) return rc;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), args.data(), environ);
}

int wait_for_program(pid_t pid, int& wait_status) {
  for (;;) {
    if (waitpid(pid, &wait_status, 0) == pid) return 0;
    if (errno != EINTR) return errno;
  }
}

std::optional<std::string> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(program);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Status spawn_program(const std::string& program, const std::vector<std::string>& args, SpawnOptions options) {
  if (program.empty()) return make_error("no program given");
  if (program.find('\0') != std::string::npos) return make_error("nul byte found in provided data");
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return make_error("nul byte found in provided data");
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());

  std::string file = program;
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return make_error(program + ": " + os_error(ENOENT));
    file = std::move(*found);
  }
  pid_t pid = 0;
  if (int rc = start_program(file, argv, ProgramStreams{.silence = options.silence}, pid)) {
    return make_error(program + ": " + os_error(rc));
  }
  if (!options.wait) return {};

  int status = 0;
  if (int rc = wait_for_program(pid, status)) return make_error(program + ": " + os_error(rc));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return make_error(program + " " + describe_end(status));
}

namespace {

Result<std::string> read_own_executable() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return make_error(os_error(errno));
  if (static_cast<size_t>(n) >= buffer.size()) return make_error("the executable's path is too long");
  buffer.resize(static_cast<size_t>(n));
  // An executable replaced while it runs (an update) is named by its old path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.ends_with(kDeleted)) buffer.resize(buffer.size() - kDeleted.size());
  return buffer;
}

// Read as the program starts: an update that exchanges the whole install tree moves the running
// executable away, after which /proc/self/exe names where the old tree went, not the path the
// user started (which now holds the new program).
const Result<std::string> started_from = read_own_executable();

}  // namespace

Result<std::string> own_executable() { return started_from; }

}  // namespace shell
