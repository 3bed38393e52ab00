#include "capture/capture_tool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "capture/capture_file.hpp"
#include "capture/tool_fallback.hpp"
#include "capture_test_support.hpp"
#include "without_file_override.hpp"

namespace brindlewick::capture {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::SavedVariable;
using testing::write_text;

// Copies the characters byte for byte, so the expected URL is built by the same png_data_url the
// code under test uses.
std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string url_of(const std::string& text) { return png_data_url(bytes(text)); }

// The file name the tool is given inside the run's private folder. It is keyed only by the process
// id, so it is the same for every run in one test process.
std::string expected_name() { return "bw-capture-" + std::to_string(::getpid()) + ".png"; }

class CaptureToolTest : public testing::CaptureFixture {};

// Capture and NoCapture both need run.ok(); they differ only in whether the value holds a URL.
enum class Outcome { Capture, NoCapture, Error };

struct ToolCase {
  const char* name;
  const char* script;
  Outcome outcome;
  // Empty for NoCapture, where it is never read.
  const char* text;  // the capture's bytes, or the error text
};

// The tool is run as screencapture -i -o <path>, so "$3" in each script is the capture path. A
// picture written before a non-zero exit or a kill still counts as no capture. 268435457 is 256
// MiB (268435456) plus one byte, which is just past the bound. truncate makes a sparse file of the
// stated size, so the size refusal must not depend on reading the data.
const ToolCase kToolCases[] = {
    {"WritesPng", "printf '\\211PNG\\r\\n\\032\\nIHDR' > \"$3\"", Outcome::Capture, "\x89PNG\r\n\x1a\nIHDR"},
    {"WritesNothing", "exit 0", Outcome::NoCapture, ""},
    {"WritesAnEmptyFile", ": > \"$3\"", Outcome::NoCapture, ""},
    {"ExitsWithOne", "printf 'picture' > \"$3\"; exit 1", Outcome::NoCapture, ""},
    {"IsKilledBySignal", "printf 'picture' > \"$3\"; kill -KILL $$", Outcome::NoCapture, ""},
    {"LeavesADirectory", "mkdir \"$3\"", Outcome::Error, "Failed to read capture: Is a directory (os error 21)"},
    {"LeavesAFifo", "mkfifo \"$3\"", Outcome::Error, "Failed to read capture: the capture is not a regular file"},
    {"LeavesALink", "ln -s /etc/hostname \"$3\"", Outcome::Error,
     "Failed to read capture: the capture is a symbolic link, not a file"},
    {"LeavesAHugeSparseFile", "truncate -s 1T \"$3\"", Outcome::Error,
     "Failed to read capture: the capture is larger than 256 MiB"},
    {"LeavesAFileJustOverTheBound", "truncate -s 268435457 \"$3\"", Outcome::Error,
     "Failed to read capture: the capture is larger than 256 MiB"},
};

// Whatever the tool leaves, the run answers at once and its private folder is gone afterwards.
TEST_F(CaptureToolTest, EachWayTheToolEnds) {
  for (const ToolCase& c : kToolCases) {
    SCOPED_TRACE(c.name);
    install_tool(c.script);

    CaptureRun run = run_native_capture();

    switch (c.outcome) {
      case Outcome::Capture:
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run.value(), std::optional<std::string>(url_of(c.text)));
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
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // when the list is not empty.
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
}

TEST_F(CaptureToolTest, AFileOfAnotherUserIsRefused) {
  // Handing a file to another owner with chown needs root, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  install_tool("printf 'theirs' > \"$3\"; chown 65534 \"$3\"");
  CaptureRun run = run_native_capture();
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "Failed to read capture: the capture belongs to another user");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CaptureToolTest, AnUnreadableFileIsAnErrorAndGoesWithItsFolder) {
  // Mode 000 leaves the capture unreadable; the run must report the open error and still remove
  // the file together with its folder.
  install_tool("printf 'secret' > \"$3\"; chmod 000 \"$3\"");
  {
    WithoutFileOverride permission_bits_apply;
    CaptureRun run = run_native_capture();
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "Failed to read capture: Permission denied (os error 13)");
  }
  // Checked after the inner scope ends, so the cleanup is observed once permission_bits_apply is
  // gone.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CaptureToolTest, ToolMissingFromTheSearchPath) {
  ::setenv("PATH", bin().c_str(), 1);  // holds no capture tool
  CaptureRun run = run_native_capture();
  ASSERT_FALSE(run.ok());
  // With PATH holding only the empty bin folder, the spawn fails and the OS error for a missing
  // file is passed through in the text.
  EXPECT_EQ(run.error(), "Failed to run screencapture: No such file or directory (os error 2)");
  EXPECT_TRUE(leftovers().empty());
}

// The file lies in a folder of its own, made for the run, that only this user may enter.
TEST_F(CaptureToolTest, ToolGetsItsArgumentsUnquotedInAPrivateFolderAndInheritsTheEnvironment) {
  // Spaces, double quotes and a dollar sign would be split or expanded if the arguments went
  // through a shell, so a correct path here shows they are passed directly.
  const fs::path spaced = root_ / "dir with \"odd\" $chars";
  fs::create_directories(spaced);
  ::setenv("TMPDIR", spaced.c_str(), 1);
  ::setenv("BW_MARKER", "inherited", 1);
  const fs::path record = root_ / "args";
  // The script records the argument count, each argument, an inherited variable, and the octal
  // mode of the folder that holds "$3".
  install_tool("printf '%s\\n' \"$#\" \"$@\" \"$BW_MARKER\" \"$(stat -c %a \"$(dirname \"$3\")\")\" > '" +
               record.string() + "'; printf x > \"$3\"");

  CaptureRun run = run_native_capture();
  ::unsetenv("BW_MARKER");

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value(), std::optional<std::string>(url_of("x")));
  // The dollar sign is special in a regex, so it is escaped; quotes are escaped the same way. The
  // expected record is: 3 arguments, -i, -o, then <TMPDIR>/bw-capture-<6
  // characters>/bw-capture-<pid>.png, then inherited, then 700.
  const std::regex expected("3\n-i\n-o\n" + std::regex_replace(spaced.string(), std::regex(R"([$"])"), R"(\$&)") +
                            "/bw-capture-[A-Za-z0-9]{6}/" + expected_name() + "\ninherited\n700\n");
  EXPECT_TRUE(std::regex_match(read_text(record), expected)) << read_text(record);
  // The private folder was created inside TMPDIR, so an empty TMPDIR shows that it was removed
  // after the run.
  EXPECT_TRUE(fs::is_empty(spaced));
}

// The tool starts with no blocked signal and every signal at its default action, although the
// program ignores SIGPIPE and SIGURG and the calling thread blocks SIGUSR2.
TEST_F(CaptureToolTest, ToolStartsWithTheSignalMaskAndSignalActionsReset) {
  const fs::path record = root_ / "signals";
  // SigBlk and SigIgn in /proc/<pid>/status are hex masks of blocked and ignored signals, read
  // here from the tool's own shell.
  install_tool("grep -E '^Sig(Blk|Ign)' /proc/$$/status > '" + record.string() + "'");
  struct sigaction ignore {}, saved_pipe {}, saved_urg {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved_pipe), 0);
  ASSERT_EQ(::sigaction(SIGURG, &ignore, &saved_urg), 0);
  sigset_t block, saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &saved_mask), 0);

  // The signal state is changed just for this run and restored on the next lines, before any
  // ASSERT could return and leave it changed.
  CaptureRun run = run_native_capture();

  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  ::sigaction(SIGURG, &saved_urg, nullptr);
  ASSERT_TRUE(run.ok()) << run.error();
  const std::string text = read_text(record);
  std::smatch blocked, ignored;
  ASSERT_TRUE(std::regex_search(text, blocked, std::regex("SigBlk:\\s*([0-9a-f]+)"))) << text;
  ASSERT_TRUE(std::regex_search(text, ignored, std::regex("SigIgn:\\s*([0-9a-f]+)"))) << text;
  EXPECT_EQ(std::stoull(blocked[1].str(), nullptr, 16), 0u) << text;
  const unsigned long long ignored_set = std::stoull(ignored[1].str(), nullptr, 16);
  // Signal n is bit n-1 of the mask, so SIGPIPE (13) is bit 12, mask 0x1000.
  EXPECT_EQ(ignored_set & (1ull << (SIGPIPE - 1)), 0u) << text;
  EXPECT_EQ(ignored_set & (1ull << (SIGURG - 1)), 0u) << text;
}

void ignore_signal(int) {}

// A signal that interrupts the wait for the tool does not end the wait.
TEST_F(CaptureToolTest, SignalDuringTheWaitIsRidenOut) {
  struct sigaction handler {}, previous {};
  handler.sa_handler = ignore_signal;  // no SA_RESTART: the wait is interrupted
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);
  // The tool signals its parent process while that process waits on it, then writes the picture.
  // The run still has to wait for the tool to end and return that picture.
  install_tool("kill -USR1 $PPID; printf 'after the signal' > \"$3\"");

  CaptureRun run = run_native_capture();
  ::sigaction(SIGUSR1, &previous, nullptr);

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value(), std::optional<std::string>(url_of("after the signal")));
}

// Without "screencapture" the common Linux tools are tried in order, each run directly with
// its own options for an area selection; grim gets the area slurp picked.
TEST_F(CaptureToolTest, LinuxToolsAreFoundInOrderAndGivenTheirOptions) {
  const fs::path record = root_ / "args";
  // The script records $0 and every argument separated by '|'. The empty for loop leaves last set
  // to the final argument, so the picture lands at the path each tool receives last, whatever its
  // options.
  const std::string save = "printf '%s|' \"$0\" \"$@\" > '" + record.string() + "'; for last; do :; done; printf pic > \"$last\"";
  struct {
    const char* tool;
    std::string expected;  // arguments before the file
  } cases[] = {
      {"gnome-screenshot", "gnome-screenshot|-a|-f|"},
      {"spectacle", "spectacle|-b|-n|-r|-o|"},
      {"maim", "maim|-s|"},
      {"grim", "grim|-g|10,20 300x200|"},
  };
  ::setenv("PATH", bin().c_str(), 1);
  // slurp prints a geometry string, and grim must receive it as a single argument after -g.
  install_tool("echo '10,20 300x200'", "slurp");
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    // Installed from the last to the first, so that each run finds the one just installed.
    SCOPED_TRACE(it->tool);
    install_tool(save, it->tool);
    // find_capture_tool reports the highest-priority tool present, which here is the one just
    // installed.
    auto found = find_capture_tool();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, it->tool);
    CaptureRun run = run_native_capture();
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run.value(), std::optional<std::string>(url_of("pic")));
    const std::string args = read_text(record);
    // $0 is the full path found on PATH, which shows each tool is run directly and not through a
    // shell.
    EXPECT_TRUE(args.starts_with(bin().string() + "/" + it->expected)) << args;
    EXPECT_TRUE(args.ends_with("/" + expected_name() + "|")) << args;
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CaptureToolTest, GrimNeedsSlurpAndACancelledPickIsNoCapture) {
  ::setenv("PATH", bin().c_str(), 1);
  install_tool("printf pic > \"$3\"", "grim");
  // Without slurp nothing can pick an area, so grim is not offered as a tool at all.
  EXPECT_FALSE(find_capture_tool().has_value());  // grim alone cannot select an area

  // slurp exiting with 1 is treated as a cancelled pick: the run is ok with no value, and no error
  // is reported.
  install_tool("exit 1", "slurp");  // the user pressed Escape
  CaptureRun run = run_native_capture();
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_FALSE(run.value().has_value());
}

// Traced rules: a set TMPDIR wins even when it is empty; an unset TMPDIR falls back to a non-empty
// XDG_RUNTIME_DIR; an empty or unset XDG_RUNTIME_DIR gives /tmp.
TEST(TemporaryDirectory, IsTmpdirElseTheRuntimeDirectoryElseTmp) {
  SavedVariable saved_tmpdir("TMPDIR");
  SavedVariable saved_runtime_dir("XDG_RUNTIME_DIR");
  struct {
    const char* tmpdir;       // nullptr: unset
    const char* runtime_dir;  // nullptr: unset
    const char* directory;
  } cases[] = {
      {"/var/tmp/x", "/run/user/7", "/var/tmp/x"},
      {"", "/run/user/7", ""},
      {nullptr, "/run/user/7", "/run/user/7"},
      {nullptr, "", "/tmp"},
      {nullptr, nullptr, "/tmp"},
  };
  // A null value unsets the variable, which is how the "unset" rows differ from the empty-string
  // rows.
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
    EXPECT_EQ(temporary_directory(), c.directory);
  }
}

// One byte gives two characters and "==", two bytes give three characters and "=", three bytes
// give four characters. The four-byte case is one full group plus one byte, so it ends in "==".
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
  // 1000 bytes make 334 groups of three, the last one partial, giving 1336 characters after the
  // 22-character "data:image/png;base64," prefix: 1358 in total.
  EXPECT_EQ(png_data_url(large).size(), 22u + 4u * 334u);
}

// A file read in many chunks gives the same text as one encoding of all its bytes, in a text
// reserved once for its whole length.
TEST_F(CaptureToolTest, ALargeFileIsEncodedChunkByChunkIntoOneReservedText) {
  // 196610 bytes, which is 2 more than a multiple of three. The final group is partial and padded,
  // so chunk joins must not add padding in the middle.
  std::vector<unsigned char> content(3 * 16384 * 4 + 2);
  // The byte values change with position, so a chunk encoded twice, skipped or out of order would
  // change the resulting URL.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + i / 251);
  const fs::path file = tmp() / "big.png";
  write_text(file, std::string(content.begin(), content.end()));
  CaptureRun run = take_capture_file(file.string());
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run.value().has_value());
  EXPECT_EQ(*run.value(), png_data_url(content));
  // The bound is the exact encoded length plus one: 22 + 4 × 65537 + 1 = 262171.
  EXPECT_LE(run.value()->capacity(), 22u + 4u * ((content.size() + 2) / 3) + 1u);  // never grown
  EXPECT_FALSE(fs::exists(file));  // taken: removed
}

TEST_F(CaptureToolTest, TheSizeBoundIsInclusive) {
  const fs::path file = tmp() / "c.png";
  write_text(file, "abc");
  // The bound is inclusive: at 3 the 3-byte file is taken and the 4-byte one is refused, with the
  // bound named in bytes.
  EXPECT_EQ(take_capture_file(file.string(), 3).value(), std::optional<std::string>(url_of("abc")));
  write_text(file, "abcd");
  CaptureRun over = take_capture_file(file.string(), 3);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Failed to read capture: the capture is larger than 3 bytes");
  EXPECT_TRUE(fs::exists(file));  // a file that was not taken stays where it was
}

// capture_answer returns a URL, no capture, or an error text exactly as given.
TEST(CaptureAnswer, PassesNoCaptureAndErrorsThrough) {
  auto url = capture_answer(CaptureRun(std::optional<std::string>("data:image/png;base64,TWFu")));
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url.value(), std::optional<std::string>("data:image/png;base64,TWFu"));

  auto none = capture_answer(CaptureRun(std::optional<std::string>()));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  auto error = capture_answer(CaptureRun(shell::make_error("Failed to read capture: x")));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "Failed to read capture: x");
}

}  // namespace
}  // namespace brindlewick::capture
