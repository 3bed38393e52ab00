#pragma once
// What the capture tests share: a scratch folder as TMPDIR, a stand-in "screencapture" first on
// the search path, and no session bus (so no portal), all restored when the test ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brindlewick::capture::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Restores an environment variable when the value ends.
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
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bw-capture-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(bin());
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("PATH", (bin().string() + ":" + system_path_).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
    ::unsetenv("BRINDLEWICK_CAPTURE_PORTAL_TIMEOUT");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path bin() const { return root_ / "bin"; }
  fs::path tmp() const { return root_ / "tmp"; }

  // The stand-in tool: a shell script run as screencapture -i -o <path>.
  void install_tool(const std::string& body, const char* name = "screencapture") {
    const fs::path tool = bin() / name;
    write_text(tool, "#!/bin/sh\n" + body + "\n");
    fs::permissions(tool, fs::perms::owner_all);
  }
  // What is left in the temporary directory: nothing, once a run has ended.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp())) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path root_;
  SavedVariable saved_tmpdir_{"TMPDIR"};
  SavedVariable saved_runtime_dir_{"XDG_RUNTIME_DIR"};
  SavedVariable saved_path_{"PATH"};
  SavedVariable saved_bus_{"DBUS_SESSION_BUS_ADDRESS"};
  SavedVariable saved_bound_{"BRINDLEWICK_CAPTURE_PORTAL_TIMEOUT"};
  std::string system_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
};

}  // namespace brindlewick::capture::testing
