#include "sound/resource_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace brindlewick::sound {
namespace {

namespace fs = std::filesystem;

class ResourceDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bw-resource-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "prefix" / "bin");
    std::ofstream(root_ / "prefix" / "bin" / "brindlewick") << "";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ResourceDirTest, ShareDirectoryBesideTheInstallPrefix) {
  fs::create_directories(root_ / "prefix" / "share" / "brindlewick");
  auto dir = resource_dir_for_executable(root_ / "prefix" / "bin" / "brindlewick");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, root_ / "prefix" / "share" / "brindlewick");
}

TEST_F(ResourceDirTest, SymbolicLinksAreResolved) {
  // The executable is reached through a link elsewhere, and the resource directory is a link.
  fs::create_directories(root_ / "real-resources");
  fs::create_directories(root_ / "prefix" / "share");
  fs::create_directory_symlink(root_ / "real-resources", root_ / "prefix" / "share" / "brindlewick");
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "prefix" / "bin" / "brindlewick", root_ / "elsewhere" / "bw");

  auto dir = resource_dir_for_executable(root_ / "elsewhere" / "bw");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, root_ / "real-resources");
}

TEST_F(ResourceDirTest, MissingDirectoryIsAnUnknownPath) {
  auto dir = resource_dir_for_executable(root_ / "prefix" / "bin" / "brindlewick");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "unknown path");
}

TEST(ResourceDirOfBuildTree, ProgramInTheBuildTreeFindsTheSound) {
  // The build tree has the installed layout: executables in <build>/src, resources in
  // <build>/share/brindlewick.
  auto from_program = resource_dir_for_executable(fs::path(SHIPPED_RESOURCE_DIR) / ".." / ".." / "src" / "brindlewick");
  ASSERT_TRUE(from_program.ok());
  EXPECT_TRUE(fs::exists(*from_program / "audio" / "notification.mp3"));
}

}  // namespace
}  // namespace brindlewick::sound
