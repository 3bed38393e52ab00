// The generator refuses a malformed configuration file with a message that names the file and
// the problem, and the build stops.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = BRINDLEWICK_TEST_SOURCE_DIR;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A copy of config/ and icons/ in which a case may spoil one file, and a run of the generator on it.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("config-gen-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::copy(kSource / "config", root_ / "config", fs::copy_options::recursive);
    fs::copy(kSource / "icons", root_ / "icons", fs::copy_options::recursive);
    settings_ = {{"frontend_host", BRINDLEWICK_TEST_FRONTEND_HOST},
                 {"update_host", BRINDLEWICK_TEST_UPDATE_HOST},
                 {"authors", BRINDLEWICK_TEST_AUTHORS},
                 {"description", BRINDLEWICK_TEST_DESCRIPTION},
                 {"updater_pubkey", BRINDLEWICK_TEST_UPDATER_PUBKEY}};
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file(const std::string& rel) const { return root_ / rel; }
  void edit(const std::string& rel, const std::function<std::string(std::string)>& change) {
    write(file(rel), change(read(file(rel))));
  }

  // Exit status and standard error of one run.
  std::pair<int, std::string> run() {
    std::string cmd = quoted(BRINDLEWICK_TEST_GENERATOR) + " --source-dir " + quoted(root_.string()) + " --app " +
                      quoted(file("config/app.json").string());
    for (const auto& entry : fs::directory_iterator(file("config/capabilities"))) {
      cmd += " --capability " + quoted(entry.path().string());
    }
    for (const auto& entry : fs::directory_iterator(file("config/permissions"))) {
      cmd += " --manifest " + quoted(entry.path().string());
    }
    cmd += " --window-icon " + quoted(file("icons/window-icon-33.png").string());
    cmd += " --tray-icon " + quoted(file("icons/tray-template.png").string());
    cmd += " --project-version 0.1.9";
    for (const auto& [name, value] : settings_) cmd += " --setting " + quoted(name + "=" + value);
    cmd += " --output " + quoted(file("out/config_tables.cpp").string());
    cmd += " 2> " + quoted(file("stderr.txt").string());
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(file("stderr.txt"))};
  }

  void expect_refusal(const std::string& file_named, const std::string& problem) {
    const auto [status, err] = run();
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("configuration error: " + file_named + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(problem), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(file("out/config_tables.cpp")));
  }

  fs::path root_;
  std::map<std::string, std::string> settings_;
};

TEST_F(Generator, WritesTheTablesFromTheProjectsConfiguration) {
  const auto [status, err] = run();
  EXPECT_EQ(status, 0) << err;
  EXPECT_TRUE(err.empty()) << err;
  const std::string tables = read(file("out/config_tables.cpp"));
  EXPECT_NE(tables.find("\"plugin:window|close\"sv"), std::string::npos);
  EXPECT_NE(tables.find("constexpr std::array<CommandRow, 159> kAllowedCommands"), std::string::npos);
}

TEST_F(Generator, RefusesAFileThatIsNotJson) {
  edit("config/permissions/os.json", [](std::string t) { return replaced(t, "\"arch\",", "\"arch\""); });
  expect_refusal("config/permissions/os.json", "not valid JSON: parse error at line");
}

TEST_F(Generator, RefusesAnUnknownMember) {
  edit("config/app.json", [](std::string t) { return replaced(t, "\"productName\"", "\"productname\""); });
  expect_refusal("config/app.json", "unknown member \"productname\"");
}

TEST_F(Generator, RefusesAValueOfTheWrongKind) {
  edit("config/app.json", [](std::string t) { return replaced(t, "\"width\": 1500", "\"width\": \"1500\""); });
  expect_refusal("config/app.json", "/app/windows/0/width: expected a number, found a string");
}

TEST_F(Generator, RefusesAnUnknownWindowSetting) {
  edit("config/app.json", [](std::string t) { return replaced(t, "\"decorations\": false", "\"decoration\": false"); });
  expect_refusal("config/app.json", "unknown window setting \"decoration\"");
}

TEST_F(Generator, RefusesAGrantOfAnUnknownPermission) {
  edit("config/capabilities/default.json",
       [](std::string t) { return replaced(t, "\"os:default\"", "\"os:allow-everything\""); });
  expect_refusal("config/capabilities/default.json", "unknown permission \"os:allow-everything\"");
}

TEST_F(Generator, RefusesAGroupMemberThatIsNotDefined) {
  edit("config/permissions/store.json", [](std::string t) { return replaced(t, "\"allow-save\"", "\"allow-sav\""); });
  expect_refusal("config/permissions/store.json", "unknown permission \"store:allow-sav\"");
}

TEST_F(Generator, RefusesAPermissionDefinedTwice) {
  edit("config/permissions/opener.json",
       [](std::string t) { return replaced(t, "\"identifier\": \"allow-default-urls\"", "\"identifier\": \"allow-open-url\""); });
  expect_refusal("config/permissions/opener.json", "permission \"allow-open-url\" is defined twice");
}

TEST_F(Generator, RefusesAnUnknownBuildSetting) {
  edit("config/app.json", [](std::string t) { return replaced(t, "{{update_host}}", "{{updates_host}}"); });
  expect_refusal("config/app.json", "unknown build setting \"{{updates_host}}\"");
}

TEST_F(Generator, RefusesAFrontendHostThatWouldChangeTheUrl) {
  settings_["frontend_host"] = "evil.example/app.brindlewick.io";
  expect_refusal("config/app.json", "BRINDLEWICK_FRONTEND_HOST \"evil.example/app.brindlewick.io\" is not a host name");
}

TEST_F(Generator, RefusesAnUpdaterKeyThatIsNotAMinisignPublicKey) {
  settings_["updater_pubkey"] = "dW50cnVzdGVkIGNvbW1lbnQ6IGtleQpub3RhLWtleQo=";  // "untrusted comment: key\nnota-key\n"
  expect_refusal("config/app.json", "BRINDLEWICK_UPDATER_PUBKEY");
}

TEST_F(Generator, RefusesAPlainHttpUpdateEndpoint) {
  edit("config/app.json", [](std::string t) { return replaced(t, "\"https://{{update_host}}", "\"http://{{update_host}}"); });
  expect_refusal("config/app.json", "/plugins/updater/endpoints/0: an update endpoint must use https");
}

TEST_F(Generator, RefusesAVersionThatIsNotSemantic) {
  edit("config/app.json", [](std::string t) { return replaced(t, "\"version\": \"0.1.9\"", "\"version\": \"0.1\""); });
  expect_refusal("config/app.json", "/version: not a semantic version");
}

TEST_F(Generator, RefusesAMenuBarImageOfAnotherSize) {
  fs::copy_file(file("icons/32x32.png"), file("icons/tray-template.png"), fs::copy_options::overwrite_existing);
  expect_refusal("icons/tray-template.png", "must be 38 x 38 pixels");
}

}  // namespace
