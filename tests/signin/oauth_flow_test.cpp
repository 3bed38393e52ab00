// The authorization start against a stand-in opener that records how it was run.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_task.hpp"
#include "signin/signin.hpp"
#include "signin/url_opener.hpp"

namespace brindlewick::signin {
namespace {

struct OpenerCall {
  std::vector<std::string> streams;  // standard input, output, error
  std::vector<std::string> arguments;
};

class OAuthStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/signin-opener-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    log_ = path;
    setenv("SIGNIN_OPENER_LOG", log_.c_str(), 1);
    setenv("SIGNIN_OPENER_EXIT", "0", 1);
  }
  void TearDown() override { std::remove(log_.c_str()); }

  shell::Result<std::string> start(std::string clerk_host, std::string client_id, std::string redirect_uri,
                                   OAuthLaunch launch = {STAND_IN_OPENER}) {
    return fixture::run(runtime_, start_oauth_flow(std::move(clerk_host), std::move(client_id),
                                                   std::move(redirect_uri), std::move(launch)));
  }

  std::vector<OpenerCall> calls() const {
    std::ifstream in(log_, std::ios::binary);
    std::vector<OpenerCall> found;
    std::string line;
    while (std::getline(in, line)) {
      OpenerCall call;
      call.streams.push_back(line);
      for (int i = 0; i < 2 && std::getline(in, line); ++i) call.streams.push_back(line);
      std::getline(in, line);
      for (int n = std::stoi(line); n > 0; --n) {
        std::getline(in, line);
        std::string argument(std::stoul(line), '\0');
        in.read(argument.data(), static_cast<std::streamsize>(argument.size()));
        in.ignore(1);
        call.arguments.push_back(argument);
      }
      found.push_back(call);
    }
    return found;
  }

  std::string log_;
  shell::Runtime runtime_{2};
};

std::string authorize_url(const std::string& clerk, const std::string& client, const std::string& redirect,
                          const std::string& state) {
  return clerk + "/oauth/authorize?client_id=" + client + "&redirect_uri=" + redirect +
         "&response_type=code&scope=openid%20email%20profile&state=" + state;
}

const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST_F(OAuthStart, OpensTheAuthorizeUrlAndAnswersItsState) {
  auto first = start("https://clerk.example", "client-1", "brindlewick://auth/callback");
  auto second = start("https://clerk.example", "client-1", "brindlewick://auth/callback");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(std::regex_match(*first, uuid_v4)) << *first;
  EXPECT_TRUE(std::regex_match(*second, uuid_v4)) << *second;
  EXPECT_NE(*first, *second);

  auto made = calls();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].arguments,
            std::vector<std::string>{authorize_url("https://clerk.example", "client-1", "brindlewick://auth/callback", *first)});
  EXPECT_EQ(made[1].arguments.at(0).substr(made[1].arguments.at(0).size() - 36), *second);
  EXPECT_EQ(made[0].streams, (std::vector<std::string>{"null", "null", "null"}));
}

TEST_F(OAuthStart, HandsThePageValuesOverRawAsOneArgument) {
  struct Case {
    std::string clerk, client, redirect;
  } cases[] = {
      {"https://clerk.example/", "a&b=c", "app://cb#frag"},
      {"", "", ""},
      {"https://x.example", "id; touch /tmp/signin-owned $(id) `id` | cat", "app://cb?q='x' \"y\"\n\tz"},
      {"https://zürich.example", "ü", "app://é"},
  };
  for (const auto& c : cases) {
    std::remove(log_.c_str());
    auto state = start(c.clerk, c.client, c.redirect);
    ASSERT_TRUE(state.ok()) << state.error();
    auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].arguments, std::vector<std::string>{authorize_url(c.clerk, c.client, c.redirect, *state)});
  }
}

TEST_F(OAuthStart, ReportsHowTheOpenerEnded) {
  std::string opener = STAND_IN_OPENER;
  setenv("SIGNIN_OPENER_EXIT", "1", 1);
  auto failed = start("https://c.example", "id", "app://cb?q='x'\"y\\z\t\xc3\xa9\x7f");
  ASSERT_FALSE(failed.ok());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(failed.error(), m, uuid_v4));
  EXPECT_EQ(failed.error(), "Failed to open browser: Launcher \"" + opener +
                                "\" \"https://c.example/oauth/authorize?client_id=id&redirect_uri=app://cb?q=\\'x\\'"
                                "\\\"y\\\\z\\t\\xc3\\xa9\\x7f&response_type=code&scope=openid%20email%20profile&state=" +
                                m.str() + "\" failed with exit code 1 (wait status 256)");

  setenv("SIGNIN_OPENER_EXIT", "kill", 1);
  auto killed = start("h", "i", "r");
  ASSERT_FALSE(killed.ok());
  EXPECT_TRUE(killed.error().ends_with(" failed with signal 9 (wait status 9)")) << killed.error();
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(OAuthStart, StartsNoProcessForANulByte) {
  for (int i = 0; i < 3; ++i) {
    std::string values[3] = {"h", "i", "r"};
    values[i].insert(0, 1, '\0');
    auto result = start(values[0], values[1], values[2]);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to open browser: nul byte found in provided data");
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(OAuthStart, ReportsAnOpenerThatCannotStart) {
  auto result = start("h", "i", "r", {"/nonexistent/xdg-open"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to open browser: No such file or directory (os error 2)");
}

TEST_F(OAuthStart, OpensNothingWithoutRandomBytes) {
  auto result = start("h", "i", "r", {STAND_IN_OPENER, [](void*, std::size_t) {
                                        errno = EIO;
                                        return -1;
                                      }});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "could not retrieve random bytes for uuid: Input/output error (os error 5)");
  EXPECT_TRUE(calls().empty());
}

// The real xdg-open, found on the search path, without a desktop session: it hands the URL to
// $BROWSER, here the stand-in.
TEST_F(OAuthStart, GoesThroughXdgOpenToTheBrowser) {
  std::string opener = find_url_opener();
  if (access(opener.c_str(), X_OK) != 0) GTEST_SKIP() << "xdg-open is not installed";
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                           "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                           "DBUS_SESSION_BUS_ADDRESS"})
    unsetenv(name);
  setenv("BROWSER", STAND_IN_OPENER, 1);

  auto state = start("https://clerk.example", "id", "app://cb?x=1&y=$(id)", {});
  ASSERT_TRUE(state.ok()) << state.error();
  auto made = calls();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].arguments,
            std::vector<std::string>{authorize_url("https://clerk.example", "id", "app://cb?x=1&y=$(id)", *state)});
}

}  // namespace
}  // namespace brindlewick::signin
