#pragma once
// A session bus of the test's own (dbus-daemon with a minimal configuration: no service is ever
// activated, so no real portal can turn up), optionally with the fake screenshot portal on it.
// DBUS_SESSION_BUS_ADDRESS names it while the value lives.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace brindlewick::capture::testing {

// A child process whose standard output the test reads one first line of.
class Child {
 public:
  // `quiet`: its standard error goes to the null device.
  explicit Child(std::vector<std::string> args, bool quiet = false) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + args[0]);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The first line it writes, waiting at most 20 seconds.
  std::string first_line() {
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd readable{out_, POLLIN, 0};
      if (::poll(&readable, 1, 20000) <= 0) throw std::runtime_error("no line from the child");
      char buffer[256];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the child ended without a line");
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& dir) : dir_(dir) {
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = value;
    std::filesystem::create_directories(dir_);
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                             "--print-address=1"},
                    /*quiet=*/true);  // it warns that it may not raise its file limit
    address_ = daemon_->first_line();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSessionBus() {
    portal_.reset();
    daemon_.reset();
    if (saved_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The fake portal answering as `mode` says (see fake_portal.py), its pictures in `out`, what
  // it was asked appended to `record`. Returns once it owns its name.
  void start_portal(const std::string& mode, const std::filesystem::path& out, const std::filesystem::path& record) {
    portal_.emplace(std::vector<std::string>{BW_SYSTEM_PYTHON, BW_FAKE_PORTAL, "--mode", mode, "--out", out.string(),
                                             "--record", record.string()});
    if (portal_->first_line() != "ready") throw std::runtime_error("the fake portal did not start");
  }
  void stop_portal() { portal_.reset(); }

  const std::string& address() const noexcept { return address_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> saved_;
  std::optional<Child> daemon_;
  std::optional<Child> portal_;
  std::string address_;
};

}  // namespace brindlewick::capture::testing
