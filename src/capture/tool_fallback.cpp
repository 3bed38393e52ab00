#include "capture/tool_fallback.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace brindlewick::capture {

namespace {

constexpr std::size_t kAreaTextLimit = 4096;

shell::Error run_error(int error) { return shell::make_error("Failed to run screencapture: " + os_error_text(error)); }

std::optional<std::string> find_on_search_path(std::string_view name) {
  const char* value = std::getenv("PATH");
  std::string_view dirs = value ? value : "";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // a relative entry would depend on the working directory
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child starts with no blocked signals and with SIGPIPE at its default action, whatever
  // this process (or the worker thread that starts it) has set for itself.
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

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  int output_to(int fd) {
    if (!ok_) return ENOMEM;
    return posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// Starts `path` with `args` (args[0] is the name it is given) and waits for it. The error
// number of the step that failed, or 0 with the wait status in `status`. `output_fd`, when
// given, becomes the child's standard output; it stays open here.
int run_and_wait(const std::string& path, std::vector<std::string> args, int& status, int output_fd = -1) {
  SpawnAttributes attributes;
  SpawnActions actions;
  if (int rc = attributes.reset_signals()) return rc;
  if (output_fd >= 0) {
    if (int rc = actions.output_to(output_fd)) return rc;
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, path.c_str(), output_fd >= 0 ? actions.get() : nullptr, attributes.get(), argv.data(),
                           environ)) {
    return rc;
  }
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool ended_normally(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The area the user picks with slurp ("x,y wxh"), or nothing when they cancel it.
shell::Result<std::optional<std::string>> pick_area(const std::string& picker) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run_error(errno);
  const int read_end = pipe_fds[0];
  int status = 0;
  std::string area;
  // slurp writes one short line, so it cannot fill the pipe before it ends.
  const int rc = run_and_wait(picker, {"slurp"}, status, pipe_fds[1]);
  ::close(pipe_fds[1]);
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(read_end, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (area.size() < kAreaTextLimit) area.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(read_end);
  if (rc != 0) return run_error(rc);
  while (!area.empty() && (area.back() == '\n' || area.back() == '\r' || area.back() == ' ')) area.pop_back();
  if (!ended_normally(status) || area.empty() || area.size() >= kAreaTextLimit) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(area));
}

}  // namespace

std::optional<FoundTool> find_capture_tool() {
  for (const char* name : {"screencapture", "gnome-screenshot", "spectacle", "maim"}) {
    if (auto path = find_on_search_path(name)) return FoundTool{name, std::move(*path), std::nullopt};
  }
  auto grim = find_on_search_path("grim");
  auto slurp = find_on_search_path("slurp");
  if (grim && slurp) return FoundTool{"grim", std::move(*grim), std::move(*slurp)};
  return std::nullopt;
}

CaptureRun run_capture_tool(const FoundTool& tool) {
  auto folder = PrivateFolder::make();
  if (!folder) return shell::make_error("Failed to run screencapture: " + folder.error());
  const std::string file = folder->path() + "/bw-capture-" + std::to_string(::getpid()) + ".png";

  std::vector<std::string> args;
  if (tool.name == "screencapture") {
    args = {tool.name, "-i", "-o", file};
  } else if (tool.name == "gnome-screenshot") {
    args = {tool.name, "-a", "-f", file};
  } else if (tool.name == "spectacle") {
    args = {tool.name, "-b", "-n", "-r", "-o", file};
  } else if (tool.name == "maim") {
    args = {tool.name, "-s", file};
  } else {
    auto area = pick_area(tool.picker.value_or("slurp"));
    if (!area) return std::move(area).take_error();
    if (!area->has_value()) return std::optional<std::string>{};
    args = {tool.name, "-g", **area, file};
  }

  int status = 0;
  if (int rc = run_and_wait(tool.path, std::move(args), status)) return run_error(rc);
  if (!ended_normally(status)) return std::optional<std::string>{};
  return take_capture_file(file);
}

}  // namespace brindlewick::capture
