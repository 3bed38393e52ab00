// Installing packages into an install tree: what is unpacked, what is refused, what is left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "services/updater/install.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = shell::updater;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Wraps the text in single quotes for the shell and writes each inner quote as '\'' so that it
// survives: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class Install : public ::testing::Test {
 protected:
  // Builds an installed 0.1.9 tree whose program is an executable script printing its version, so
  // later checks can tell the old tree from the new one by running it.
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("install-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "opt/app/bin");
    std::ofstream(dir_ / "opt/app/VERSION") << "0.1.9\n";
    std::ofstream(dir_ / "opt/app/bin/app") << "#!/bin/sh\necho 0.1.9\n";
    fs::permissions(dir_ / "opt/app/bin/app", fs::perms(0755));
    target_.root = (dir_ / "opt/app").string();
    target_.executable = "bin/app";
    // Caps the unpacked size; the "huge member" case, at 200000 bytes, goes over it.
    target_.max_bytes = 100000;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds the archive with the helper script from a JSON member list. EXPECT rather than ASSERT
  // is used because the function must still return the path.
  std::string package(const nlohmann::json& members) {
    const std::string path = (dir_ / "package.tar.gz").string();
    const std::string command = "python3 " + quoted(MAKE_PACKAGE) + " " + quoted(path) + " " + quoted(members.dump());
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return path;
  }
  // The member "./bin/app" tests that a leading "./" is accepted, and the symlink share/app/lib →
  // ../../bin resolves to root/bin, so it stays inside the tree.
  static nlohmann::json good_members() {
    return nlohmann::json::array({{{"name", "VERSION"}, {"data", "0.2.0\n"}},
                                  {{"name", "bin"}, {"type", "dir"}},
                                  {{"name", "./bin/app"}, {"data", "#!/bin/sh\necho 0.2.0\n"}, {"mode", 0755}},
                                  {{"name", "share/app/lib"}, {"type", "symlink"}, {"link", "../../bin"}}});
  }
  // Besides the old contents, checks that the staging folder next to the root is gone and that no
  // escaping member was written to opt/x or to dir_/x, where the dot-dot and absolute cases would
  // have landed.
  void expect_old_tree(const std::string& what) {
    EXPECT_EQ(read_text(dir_ / "opt/app/VERSION"), "0.1.9\n") << what;
    EXPECT_EQ(read_text(dir_ / "opt/app/bin/app"), "#!/bin/sh\necho 0.1.9\n") << what;
    EXPECT_FALSE(fs::exists(dir_ / "opt/.app.staging")) << what;
    EXPECT_FALSE(fs::exists(dir_ / "x")) << what;
    EXPECT_FALSE(fs::exists(dir_ / "opt/x")) << what;
  }

  fs::path dir_;
  up::InstallTarget target_;
};

TEST_F(Install, AGoodPackageReplacesTheTreeWhole) {
  // A file only the old tree has must vanish, showing that the tree is replaced and not merged.
  std::ofstream(dir_ / "opt/app/old-only") << "gone after the update";
  auto done = up::install_into(target_, package(good_members()), "0.2.0");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_text(dir_ / "opt/app/VERSION"), "0.2.0\n");
  EXPECT_EQ(read_text(dir_ / "opt/app/bin/app"), "#!/bin/sh\necho 0.2.0\n");
  // The member's 0755 mode has to survive unpacking for the program to run.
  EXPECT_EQ(::access((dir_ / "opt/app/bin/app").c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(dir_ / "opt/app/old-only"));
  EXPECT_FALSE(fs::exists(dir_ / "opt/.app.staging"));
}

// An install killed before its exchange leaves the old tree and a staging folder; the next
// install starts over, and the tree's program runs at every point.
TEST_F(Install, AnInterruptedInstallLeavesATreeThatStarts) {
  // A staging folder left half-filled by an earlier install; the install must discard it rather
  // than build on it.
  fs::create_directories(dir_ / "opt/.app.staging/bin");
  std::ofstream(dir_ / "opt/.app.staging/bin/app") << "half";
  const std::string program = (dir_ / "opt/app/bin/app").string();
  // The old program runs before the install, and the new one after it.
  EXPECT_EQ(std::system((program + " >/dev/null").c_str()), 0);
  auto done = up::install_into(target_, package(good_members()), "0.2.0");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(std::system((program + " | grep -qx 0.2.0").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "opt/.app.staging"));
}

// The tree's program as the user would start it: what it prints, "" when it does not start.
std::string run_program(const fs::path& program) {
  // Runs the program through the shell with stderr discarded; a failure to start the shell counts
  // as "does not start".
  FILE* out = ::popen((quoted(program.string()) + " 2>/dev/null").c_str(), "r");
  if (!out) return "";
  std::string text;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  const int status = ::pclose(out);
  // A crash or nonzero exit also gives "", so a broken tree never matches a version.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A process killed (SIGKILL) at each step of an install leaves a tree whose program starts: the
// old one up to the exchange, the new one from there on, never a mix. The next install then
// completes.
TEST_F(Install, AKillAtEachStepLeavesATreeWhoseProgramStarts) {
  // Each step is paired with the version the tree must show after a kill there; the switch from
  // 0.1.9 to 0.2.0 happens exactly at the exchange.
  const struct {
    up::InstallStep step;
    const char* name;
    const char* version;  // the tree's after the kill
  } steps[] = {
      {up::InstallStep::staging_made, "staging made", "0.1.9"},
      {up::InstallStep::member_unpacked, "first member unpacked", "0.1.9"},
      {up::InstallStep::checked, "staged tree checked", "0.1.9"},
      {up::InstallStep::synced, "staged tree synced", "0.1.9"},
      {up::InstallStep::exchanged, "trees exchanged", "0.2.0"},
      {up::InstallStep::removed, "old tree removed", "0.2.0"},
  };
  const fs::path program = dir_ / "opt/app/bin/app";
  for (const auto& s : steps) {
    // SetUp clears the folder and rebuilds the 0.1.9 tree, so every step starts from the same
    // state.
    SetUp();  // the old tree again
    const std::string path = package(good_members());
    // The install runs in a child so that a SIGKILL ends only that process, which is the state a
    // real kill would leave.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The hook is set on a copy in the child only, so the parent's later reinstall runs with no
      // kill.
      up::InstallTarget target = target_;
      const auto step = s.step;
      target.on_step = [step](up::InstallStep reached) {
        if (reached == step) ::raise(SIGKILL);
      };
      (void)up::install_into(target, path, "0.2.0");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << s.name << ": the install was not killed there";
    EXPECT_EQ(run_program(program), s.version) << "killed after: " << s.name;
    EXPECT_EQ(read_text(dir_ / "opt/app/VERSION"), std::string(s.version) + "\n") << "killed after: " << s.name;

    // A second install from the killed state must finish and clean up the staging folder.
    auto done = up::install_into(target_, path, "0.2.0");
    ASSERT_TRUE(done.ok()) << s.name << ": " << done.error();
    EXPECT_EQ(run_program(program), "0.2.0") << "installed again after: " << s.name;
    EXPECT_FALSE(fs::exists(dir_ / "opt/.app.staging")) << s.name;
  }
}

TEST_F(Install, RefusedPackagesLeaveTheTreeUnchanged) {
  struct Case {
    std::string name;
    nlohmann::json extra;  // added to a good package
    std::string version = "0.2.0";
    std::string error_start;
  };
  // Each case adds one member to the good package, or, for the last, asks for 0.3.0 while the
  // package's VERSION says 0.2.0. The error is checked by prefix, and the tree must stay at 0.1.9.
  const std::vector<Case> cases = {
      {"dot-dot member", {{"name", "../x"}, {"data", "out"}}, "0.2.0", "the update package holds a member outside"},
      {"deep dot-dot", {{"name", "bin/../../x"}, {"data", "out"}}, "0.2.0", "the update package holds a member outside"},
      {"absolute member", {{"name", (dir_ / "x").string()}, {"data", "out"}}, "0.2.0", "the update package holds a member outside"},
      {"link out", {{"name", "bin/out"}, {"type", "symlink"}, {"link", "../../x"}}, "0.2.0", "the update package holds a link"},
      {"absolute link", {{"name", "bin/etc"}, {"type", "symlink"}, {"link", "/etc"}}, "0.2.0", "the update package holds a link"},
      {"hard link", {{"name", "bin/hard"}, {"type", "hardlink"}, {"link", "/etc/passwd"}}, "0.2.0", "the update package holds a hard link"},
      {"device node", {{"name", "dev"}, {"type", "chardev"}}, "0.2.0", "the update package holds a special file"},
      {"huge member", {{"name", "big"}, {"size", 200000}}, "0.2.0", "the update package is too large"},
      {"other version", {{"name", "README"}, {"data", "r"}}, "0.3.0", "the update package's version file"},
  };
  for (const auto& c : cases) {
    auto members = good_members();
    members.push_back(c.extra);
    auto done = up::install_into(target_, package(members), c.version);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << c.name << ": " << done.error();
    expect_old_tree(c.name);
  }
  // No program in the package, or one that cannot run.
  auto members = nlohmann::json::array({{{"name", "VERSION"}, {"data", "0.2.0"}}, {{"name", "bin/app"}, {"data", "x"}, {"mode", 0644}}});
  auto done = up::install_into(target_, package(members), "0.2.0");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "the update package has no program bin/app");
  expect_old_tree("no program");
}

TEST_F(Install, ATreeTheUserCannotReplaceNamesThePackageManager) {
  // A tree under /usr, which a normal user cannot write to.
  up::InstallTarget system_tree{"/usr", "bin/app"};
  // Root can write anywhere, so the refusal cannot be observed.
  if (::access("/", W_OK) == 0) GTEST_SKIP() << "running as root: every tree is writable";
  auto done = up::install_into(system_tree, package(good_members()), "0.2.0");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), up::kNotSelfUpdating);
}

}  // namespace
