#include <gtest/gtest.h>

#include "shell/acl.hpp"

namespace {

TEST(ServiceCommand, SplitsServiceAndCommand) {
  struct Case {
    const char* text;
    bool service_command;
    const char* service;
    const char* command;
  };
  const Case cases[] = {
      {"plugin:window|close", true, "window", "close"},
      {"plugin:window-state|save_window_state", true, "window-state", "save_window_state"},
      {"plugin:window", true, "window", ""},
      {"plugin:window|", true, "window", ""},
      {"plugin:a|b|c", true, "a", "b"},
      {"plugin:|close", true, "", "close"},
      {"navigate_inside_main_window", false, "", ""},
      {"Plugin:window|close", false, "", ""},
      {"plugin", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto parsed = shell::parse_service_command(c.text);
    ASSERT_EQ(parsed.has_value(), c.service_command) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->service, c.service) << c.text;
    EXPECT_EQ(parsed->command, c.command) << c.text;
  }
}

TEST(ServiceCommand, RefusalText) {
  EXPECT_EQ(shell::acl_refusal("plugin:fs|read_text_file"), "Command plugin:fs|read_text_file not allowed by ACL");
  EXPECT_EQ(shell::acl_refusal("start_oauth_flow"), "Command start_oauth_flow not allowed by ACL");
}

TEST(ServiceCommand, ManifestNamesServices) {
  EXPECT_EQ(shell::manifest_service("core:window"), "window");
  EXPECT_EQ(shell::manifest_service("fs"), "fs");
  EXPECT_EQ(shell::manifest_service("core"), "core");
}

}  // namespace
