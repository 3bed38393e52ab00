// The per-user folders, from a scratch environment.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "shell/xdg_dirs.hpp"

namespace {

// Sets the variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(XdgDirs, BaseFoldersFromTheEnvironmentOrUnderHome) {
  {
    ScopedEnv env({{"HOME", "/home/ada"},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"XDG_CONFIG_HOME", "relative/ignored"},
                   {"XDG_CACHE_HOME", "/var/cache/ada/"},
                   {"XDG_STATE_HOME", std::nullopt},
                   {"XDG_RUNTIME_DIR", "run/relative"}});
    EXPECT_EQ(shell::xdg::data_home(), "/home/ada/.local/share");
    EXPECT_EQ(shell::xdg::config_home(), "/home/ada/.config");
    EXPECT_EQ(shell::xdg::cache_home(), "/var/cache/ada");
    EXPECT_EQ(shell::xdg::state_home(), "/home/ada/.local/state");
    EXPECT_EQ(shell::xdg::runtime_dir(), std::nullopt);
  }
  ScopedEnv env({{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data"}, {"XDG_RUNTIME_DIR", "/run/user/7"}});
  EXPECT_EQ(shell::xdg::data_home(), "/data");
  EXPECT_EQ(shell::xdg::runtime_dir(), "/run/user/7");
}

TEST(XdgDirs, UserFoldersFromUserDirsOrTheUsualNames) {
  const auto config = std::filesystem::path(::testing::TempDir()) / "xdg-user-dirs";
  std::filesystem::create_directories(config);
  {
    std::ofstream file(config / "user-dirs.dirs");
    file << "# written by xdg-user-dirs-update\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
            "XDG_MUSIC_DIR=\"/srv/music/\"\n"
            "XDG_VIDEOS_DIR=\"relative\"\n"
            "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n";
  }
  ScopedEnv env({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", config.string()}});
  EXPECT_EQ(shell::xdg::user_dir("DOWNLOAD"), "/home/ada/Téléchargements");
  EXPECT_EQ(shell::xdg::user_dir("MUSIC"), "/srv/music");
  EXPECT_EQ(shell::xdg::user_dir("VIDEOS"), "/home/ada/Videos");  // unusable line
  EXPECT_EQ(shell::xdg::user_dir("DESKTOP"), "/home/ada/My \"Desk\"");
  EXPECT_EQ(shell::xdg::user_dir("PICTURES"), "/home/ada/Pictures");
  EXPECT_EQ(shell::xdg::user_dir("SOMETHING"), std::nullopt);

  ScopedEnv none({{"XDG_CONFIG_HOME", (config / "missing").string()}});
  EXPECT_EQ(shell::xdg::user_dir("DOWNLOAD"), "/home/ada/Downloads");
}

}  // namespace
