#include "capture/tool_fallback.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "shell/spawn.hpp"

namespace brindlewick::capture {

namespace {

constexpr std::size_t kAreaTextLimit = 4096;

shell::Error run_error(int error) { return shell::make_error("Failed to run screencapture: " + os_error_text(error)); }

// Starts `path` with `args` (args[0] is the name it is given) and waits for it. The error
// number of the step that failed, or 0 with the wait status in `status`. `output_fd`, when
// given, becomes the child's standard output; it stays open here.
int run_and_wait(const std::string& path, const std::vector<std::string>& args, int& status, int output_fd = -1) {
  pid_t pid = 0;
  if (int rc = shell::start_program(path, args, shell::ProgramStreams{.silence = false, .output_fd = output_fd}, pid)) {
    return rc;
  }
  return shell::wait_for_program(pid, status);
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
    if (auto path = shell::find_on_path(name)) return FoundTool{name, std::move(*path), std::nullopt};
  }
  auto grim = shell::find_on_path("grim");
  auto slurp = shell::find_on_path("slurp");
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
  if (int rc = run_and_wait(tool.path, args, status)) return run_error(rc);
  if (!ended_normally(status)) return std::optional<std::string>{};
  return take_capture_file(file);
}

}  // namespace brindlewick::capture
