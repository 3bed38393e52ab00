// Glob patterns over labels, URLs and paths.

#include <gtest/gtest.h>

#include "acl/glob.hpp"

namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

bool matches(const char* pattern, const char* text, const shell::GlobOptions& options = {}) {
  auto glob = shell::GlobPattern::compile(pattern);
  EXPECT_TRUE(glob) << pattern << ": " << glob.error();
  return glob && glob->matches(text, options);
}

TEST(Glob, LabelsAndUrls) {
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "mai", false},
      {"tray-window", "tray-window", true},
      {"tray-*", "tray-window", true},
      {"tray-*", "tray-", true},
      {"tray-*", "tray", false},
      {"*", "", true},
      {"*", "any/thing", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "é", true},  // one character, two bytes
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"w[!0-9]", "wx", true},
      {"w[!0-9]", "w7", false},
      {"[]]", "]", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"https://*", "https://example.com/a/b", true},
      {"https://*", "HTTPS://example.com/", false},
      {"https://*", "http://example.com/", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"tel:*", "tel:+15551234", true},
      {"tel:*", "file:///etc/passwd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(Glob, PathOptions) {
  shell::GlobOptions path;
  path.case_sensitive = false;
  path.literal_separator = true;
  path.literal_leading_dot = true;
  const Case cases[] = {
      {"/home/u/Downloads/*", "/home/u/Downloads/report.txt", true},
      {"/home/u/Downloads/*", "/home/u/downloads/REPORT.TXT", true},
      {"/home/u/Downloads/*", "/home/u/Downloads/sub/report.txt", false},
      {"/home/u/Downloads/*", "/home/u/Downloads/.hidden", false},
      {"/home/u/Downloads/.*", "/home/u/Downloads/.hidden", true},
      {"/home/u/Downloads/**", "/home/u/Downloads/sub/report.txt", true},
      {"/home/u/Downloads/**", "/home/u/Downloads/sub/.hidden", false},
      {"/home/u/Downloads/?eport.txt", "/home/u/Downloads/report.txt", true},
      {"/home/u/Downloads", "/home/u/Downloads/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.pattern, c.text, path), c.match) << c.pattern << " ~ " << c.text;
}

TEST(Glob, PatternsThatDoNotCompile) {
  for (const char* pattern : {"[main", "w[!", "***", "a****b", "[a-"}) {
    auto glob = shell::GlobPattern::compile(pattern);
    EXPECT_FALSE(glob) << pattern;
    if (!glob) {
      EXPECT_NE(glob.error().find(pattern), std::string::npos) << glob.error();
    }
  }
}

}  // namespace
