// The sign-in settings that a page stores.

#include <gtest/gtest.h>

#include <chrono>

#include "run_task.hpp"
#include "signin/signin.hpp"

namespace brindlewick::signin {
namespace {

using Settings = std::unordered_map<std::string, std::string>;

Settings snapshot(AuthConfig& config) {
  auto held = config.try_lock();
  return held ? **held : Settings{{"error", "the lock was left held"}};
}

TEST(AuthConfig, StoresBothTextsAsTheyAreAndReplacesBoth) {
  shell::Runtime runtime(2);
  AuthConfig config;
  fixture::run(runtime, initialize_auth_config(config, "https://api.example/ ", ""));
  EXPECT_EQ(snapshot(config), (Settings{{"backend_url", "https://api.example/ "}, {"redirect_uri", ""}}));

  fixture::run(runtime, initialize_auth_config(config, "not a url", "brindlewick://auth"));
  EXPECT_EQ(snapshot(config), (Settings{{"backend_url", "not a url"}, {"redirect_uri", "brindlewick://auth"}}));
}

TEST(AuthConfig, WaitsForTheLockWithoutHoldingTheWorker) {
  shell::Runtime runtime(1);
  AuthConfig config;
  auto held = config.try_lock();
  ASSERT_TRUE(held);

  auto stored = fixture::start(runtime, initialize_auth_config(config, "b", "r"));
  // The only worker is free for other work while the call waits.
  AuthConfig other;
  fixture::run(runtime, initialize_auth_config(other, "x", "y"));
  EXPECT_EQ(stored.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  held->unlock();
  stored.get();
  EXPECT_EQ(snapshot(config), (Settings{{"backend_url", "b"}, {"redirect_uri", "r"}}));
}

}  // namespace
}  // namespace brindlewick::signin
