// What another local user may plant where a capture used to land (the predictable
// /tmp/bw-capture-<pid>.png, with neither TMPDIR nor XDG_RUNTIME_DIR set) is never opened,
// read, written or removed: the capture lands in a private folder of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "capture/capture_file.hpp"
#include "capture/capture_tool.hpp"
#include "capture_test_support.hpp"

namespace brindlewick::capture {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Owner given to planted files in the root-only cases.
constexpr uid_t kOtherUser = 65534;

// With both TMPDIR and XDG_RUNTIME_DIR unset, temporary_directory falls back to /tmp. The planted
// path then sits where the private folder's parent is.
class PlantedFile : public testing::CaptureFixture {
 protected:
  void SetUp() override {
    testing::CaptureFixture::SetUp();
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    // The same name the capture file is given, placed directly in /tmp without a private folder.
    planted_ = "/tmp/bw-capture-" + std::to_string(::getpid()) + ".png";
    std::error_code ignored;
    // Removed before and after each test, so a plant left by an earlier run cannot change the
    // result.
    fs::remove(planted_, ignored);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(planted_, ignored);
    testing::CaptureFixture::TearDown();
  }
  fs::path planted_;
};

// make builds the plant at `at`, using `scratch` for any file it points to. unchanged then checks
// that neither was touched.
struct Plant {
  const char* name;
  bool needs_root;
  std::function<void(const fs::path& at, const fs::path& scratch)> make;
  std::function<void(const fs::path& at, const fs::path& scratch)> unchanged;  // checks
};

TEST_F(PlantedFile, AnythingAtTheOldPathIsLeftAloneAndAFreshCaptureComesBack) {
  const Plant plants[] = {
      {"huge sparse file", false,
       [](const fs::path& at, const fs::path&) { fs::resize_file((write_text(at, ""), at), std::uintmax_t{1} << 40); },
       [](const fs::path& at, const fs::path&) { EXPECT_EQ(fs::file_size(at), std::uintmax_t{1} << 40); }},
      {"FIFO", false, [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       [](const fs::path& at, const fs::path&) { EXPECT_TRUE(fs::is_fifo(at)); }},
      {"link to one of the user's files", false,
       [](const fs::path& at, const fs::path& scratch) {
         // If the link were followed and written through, this file would lose its text; the check
         // reads it back.
         write_text(scratch / "notes.txt", "my notes");
         fs::create_symlink(scratch / "notes.txt", at);
       },
       [](const fs::path& at, const fs::path& scratch) {
         EXPECT_TRUE(fs::is_symlink(at));
         EXPECT_EQ(read_text(scratch / "notes.txt"), "my notes");
       }},
      {"another user's readable file", true,
       [](const fs::path& at, const fs::path&) {
         write_text(at, "their bytes");
         // chown to another owner needs root, hence needs_root.
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0644), 0);
       },
       [](const fs::path& at, const fs::path&) { EXPECT_EQ(read_text(at), "their bytes"); }},
      {"another user's writable file", true,
       [](const fs::path& at, const fs::path&) {
         write_text(at, "");
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
       },
       [](const fs::path& at, const fs::path&) { EXPECT_EQ(fs::file_size(at), 0u); }},
  };
  // Each plant is tried with a tool that writes a picture and with one that exits without writing.
  // The answer must match either way, as if nothing were planted.
  const struct {
    const char* name;
    const char* script;
    std::optional<std::string> answer;
  } tools[] = {
      {"a capture", "printf fresh > \"$3\"", png_data_url(std::vector<unsigned char>{'f', 'r', 'e', 's', 'h'})},
      {"a cancelled capture", "exit 0", std::nullopt},
  };
  for (const auto& tool : tools) {
    install_tool(tool.script);
    for (const Plant& plant : plants) {
      SCOPED_TRACE(std::string(plant.name) + ", then " + tool.name);
      // Root-only plants are skipped rather than failed when the test is not run as root.
      if (plant.needs_root && ::geteuid() != 0) continue;
      std::error_code ignored;
      fs::remove(planted_, ignored);
      plant.make(planted_, root_);

      // Opening the FIFO for reading would block until a writer appears, and reading the 1 TB file
      // would take long. The time bound turns either case into a failure instead of a hang.
      const auto started = std::chrono::steady_clock::now();
      CaptureRun run = run_native_capture();
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

      ASSERT_TRUE(run.ok()) << run.error();
      EXPECT_EQ(run.value(), tool.answer);
      // Runs after the capture, so it shows the plant was neither followed, read, written nor
      // removed.
      plant.unchanged(planted_, root_);
    }
  }
}

// Taking a file that is not a plain file of this user's answers at once with a clear reason.
TEST_F(PlantedFile, TakingAFileChecksWhatWasOpened) {
  const fs::path dir = tmp();
  struct {
    const char* name;
    bool needs_root;
    std::function<void(const fs::path&)> make;
    const char* error;
  } cases[] = {
      {"FIFO", false, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "Failed to read capture: the capture is not a regular file"},
      {"link", false, [](const fs::path& at) { fs::create_symlink("/etc/hostname", at); },
       "Failed to read capture: the capture is a symbolic link, not a file"},
      {"dangling link", false, [](const fs::path& at) { fs::create_symlink("/nonexistent", at); },
       "Failed to read capture: the capture is a symbolic link, not a file"},
      {"sparse 1 TB", false,
       [](const fs::path& at) { fs::resize_file((write_text(at, ""), at), std::uintmax_t{1} << 40); },
       "Failed to read capture: the capture is larger than 256 MiB"},
      {"another user's file", true,
       [](const fs::path& at) {
         write_text(at, "theirs");
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
       },
       "Failed to read capture: the capture belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    // Every case reuses one path, cleared first so the previous case's plant does not remain.
    const fs::path at = dir / "capture.png";
    std::error_code ignored;
    fs::remove(at, ignored);
    c.make(at);
    CaptureRun run = take_capture_file(at.string());
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), c.error);
    // symlink_status does not follow the link, so a dangling link still counts as present.
    EXPECT_TRUE(fs::exists(fs::symlink_status(at)));  // refused, not removed
  }
  // A path with nothing at it is no capture and not an error, as when the tool writes nothing.
  const fs::path missing = dir / "missing.png";
  CaptureRun none = take_capture_file(missing.string());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none.value().has_value());
}

}  // namespace
}  // namespace brindlewick::capture
