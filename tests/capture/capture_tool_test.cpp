#include "capture/capture_tool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "without_file_override.hpp"

namespace brindlewick::capture {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string expected_name() { return "bw-capture-" + std::to_string(::getpid()) + ".png"; }

// Restores an environment variable when the test ends.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// A temporary directory as TMPDIR and a stand-in "screencapture" first on the search path.
class CaptureToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bw-capture-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(bin());
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("PATH", (bin().string() + ":" + saved_path_value_).c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(capture(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  fs::path bin() const { return root_ / "bin"; }
  fs::path tmp() const { return root_ / "tmp"; }
  fs::path capture() const { return tmp() / expected_name(); }

  // The stand-in tool: a shell script run as screencapture -i -o <path>.
  void install_tool(const std::string& body) {
    const fs::path tool = bin() / "screencapture";
    write_text(tool, "#!/bin/sh\n" + body + "\n");
    fs::permissions(tool, fs::perms::owner_all);
  }

  fs::path root_;
  SavedVariable saved_tmpdir_{"TMPDIR"};
  SavedVariable saved_path_{"PATH"};
  std::string saved_path_value_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
};

enum class Outcome { Capture, NoCapture, Error };

struct ToolCase {
  const char* name;
  const char* script;
  bool stale_file_before;     // a file left at the path by an earlier run
  Outcome outcome;
  const char* text;           // the capture's bytes, or the error text
  bool file_stays;
};

const ToolCase kToolCases[] = {
    {"WritesPng", "printf '\\211PNG\\r\\n\\032\\nIHDR' > \"$3\"", false, Outcome::Capture, "\x89PNG\r\n\x1a\nIHDR", false},
    {"WritesNothingAfterAnEarlierRun", "exit 0", true, Outcome::NoCapture, "", false},
    {"WritesAnEmptyFile", ": > \"$3\"", false, Outcome::NoCapture, "", false},
    {"ExitsWithOne", "printf 'picture' > \"$3\"; exit 1", false, Outcome::NoCapture, "", true},
    {"IsKilledBySignal", "printf 'picture' > \"$3\"; kill -KILL $$", false, Outcome::NoCapture, "", true},
    {"LeavesADirectory", "mkdir \"$3\"", false, Outcome::Error, "Failed to read capture: Is a directory (os error 21)", true},
};

TEST_F(CaptureToolTest, EachWayTheToolEnds) {
  for (const ToolCase& c : kToolCases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(capture(), ignored);
    if (c.stale_file_before) write_text(capture(), "an earlier capture");
    install_tool(c.script);

    CaptureRun run = run_native_capture();

    switch (c.outcome) {
      case Outcome::Capture:
        ASSERT_TRUE(run.ok()) << run.error();
        ASSERT_TRUE(run.value().has_value());
        EXPECT_EQ(*run.value(), bytes(c.text));
        break;
      case Outcome::NoCapture:
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_FALSE(run.value().has_value());
        break;
      case Outcome::Error:
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error(), c.text);
        break;
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(capture())), c.file_stays);
  }
}

TEST_F(CaptureToolTest, UnreadableFileStaysUntilTheNextRunRemovesIt) {
  install_tool("printf 'secret' > \"$3\"; chmod 000 \"$3\"");
  {
    WithoutFileOverride permission_bits_apply;
    CaptureRun run = run_native_capture();
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "Failed to read capture: Permission denied (os error 13)");
  }
  EXPECT_TRUE(fs::exists(capture()));

  install_tool("exit 0");
  CaptureRun next = run_native_capture();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_FALSE(next.value().has_value());
  EXPECT_FALSE(fs::exists(capture()));
}

TEST_F(CaptureToolTest, ToolMissingFromTheSearchPath) {
  ::setenv("PATH", bin().c_str(), 1);  // holds no screencapture
  CaptureRun run = run_native_capture();
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "Failed to run screencapture: No such file or directory (os error 2)");
}

TEST_F(CaptureToolTest, ToolGetsItsArgumentsUnquotedAndInheritsTheEnvironment) {
  const fs::path spaced = root_ / "dir with \"odd\" $chars";
  fs::create_directories(spaced);
  ::setenv("TMPDIR", spaced.c_str(), 1);
  ::setenv("BW_MARKER", "inherited", 1);
  const fs::path record = root_ / "args";
  install_tool("printf '%s\\n' \"$#\" \"$@\" \"$BW_MARKER\" > '" + record.string() + "'; printf x > \"$3\"");

  CaptureRun run = run_native_capture();
  ::unsetenv("BW_MARKER");

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(read_text(record), "3\n-i\n-o\n" + (spaced / expected_name()).string() + "\ninherited\n");
}

void ignore_signal(int) {}

// A signal that interrupts the wait for the tool does not end the wait.
TEST_F(CaptureToolTest, SignalDuringTheWaitIsRidenOut) {
  struct sigaction handler {}, previous {};
  handler.sa_handler = ignore_signal;  // no SA_RESTART: the wait is interrupted
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);
  install_tool("kill -USR1 $PPID; printf 'after the signal' > \"$3\"");

  CaptureRun run = run_native_capture();
  ::sigaction(SIGUSR1, &previous, nullptr);

  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run.value().has_value());
  EXPECT_EQ(*run.value(), bytes("after the signal"));
}

TEST(CaptureFilePath, JoinsTheTemporaryDirectoryWithOneSeparator) {
  SavedVariable saved_tmpdir("TMPDIR");
  SavedVariable saved_runtime_dir("XDG_RUNTIME_DIR");
  const std::string name = expected_name();
  struct {
    const char* tmpdir;       // nullptr: unset
    const char* runtime_dir;  // nullptr: unset
    std::string path;
  } cases[] = {
      {"/var/tmp/x", "/run/user/7", "/var/tmp/x/" + name},
      {"/var/tmp/x/", nullptr, "/var/tmp/x/" + name},
      {"/", nullptr, "/" + name},
      {"", "/run/user/7", name},
      {nullptr, "/run/user/7", "/run/user/7/" + name},
      {nullptr, "", "/tmp/" + name},
      {nullptr, nullptr, "/tmp/" + name},
  };
  const auto set = [](const char* variable, const char* value) {
    if (value) {
      ::setenv(variable, value, 1);
    } else {
      ::unsetenv(variable);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tmpdir ? c.tmpdir : "(unset)") + " " + (c.runtime_dir ? c.runtime_dir : "(unset)"));
    set("TMPDIR", c.tmpdir);
    set("XDG_RUNTIME_DIR", c.runtime_dir);
    EXPECT_EQ(capture_file_path(), c.path);
  }
}

TEST(PngDataUrl, PadsToFourCharactersPerThreeBytes) {
  struct {
    std::string input;
    std::string url;
  } cases[] = {
      {"", "data:image/png;base64,"},
      {"M", "data:image/png;base64,TQ=="},
      {"Ma", "data:image/png;base64,TWE="},
      {"Man", "data:image/png;base64,TWFu"},
      {std::string("\xfb\xff\x00\x3e", 4), "data:image/png;base64,+/8APg=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(png_data_url(bytes(c.input)), c.url);
  }
  const std::vector<unsigned char> large(1000, 0x42);
  EXPECT_EQ(png_data_url(large).size(), 22u + 4u * 334u);
}

TEST(CaptureAnswer, PassesNoCaptureAndErrorsThrough) {
  auto url = capture_answer(CaptureRun(std::optional<std::vector<unsigned char>>(bytes("Man"))));
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url.value(), std::optional<std::string>("data:image/png;base64,TWFu"));

  auto none = capture_answer(CaptureRun(std::optional<std::vector<unsigned char>>()));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  auto error = capture_answer(CaptureRun(shell::make_error("Failed to read capture: x")));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "Failed to read capture: x");
}

}  // namespace
}  // namespace brindlewick::capture
