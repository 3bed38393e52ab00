// Which pages are the program's own: parsed scheme, host and port, never text prefixes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/url.hpp"

namespace {

bool local(const std::string& page, const std::string& frontend, const std::vector<std::string>& schemes = {}) {
  auto p = shell::Url::parse(page);
  auto f = shell::Url::parse(frontend);
  EXPECT_TRUE(p) << page;
  EXPECT_TRUE(f) << frontend;
  if (!p || !f) return false;
  return shell::is_local_page(*p, *f, schemes);
}

struct Case {
  const char* page;
  bool local;
};

TEST(LocalPage, OnlyTheFrontendOriginAtAnyPath) {
  const Case cases[] = {
      {"https://app.brindlewick.io/", true},
      {"https://app.brindlewick.io/tray", true},
      {"https://app.brindlewick.io/space-42/tray?tab=inbox#top", true},
      {"https://app.brindlewick.io", true},
      {"https://app.brindlewick.io:443/", true},     // the default port is no port
      {"HTTPS://APP.Brindlewick.IO/Tray", true},      // scheme and host compare as parsed
      {"https://app.brindlewick.io./", false},        // a different host text
      {"http://app.brindlewick.io/", false},
      {"https://app.brindlewick.io:8443/", false},
      {"wss://app.brindlewick.io/", false},
      {"https://evil.app.brindlewick.io/", false},
      {"https://app.brindlewick.io.evil.example/", false},
      {"https://app.brindlewick.io@evil.example/", false},
      {"https://evil.example/?https://app.brindlewick.io/", false},
      {"https://evil.example/app.brindlewick.io/", false},
      {"https://user@app.brindlewick.io/", false},    // credentials: nobody's own page
      {"https://user:pw@app.brindlewick.io/", false},
      {"https://brindlewick.io/", false},
      {"about:blank", false},
      {"data:text/html,hello", false},
      {"file:///home/user/index.html", false},
      {"shell://localhost/", true},                   // the shell's own internal address
      {"shell://localhost/index.html", true},
      {"shell://other/", false},
      {"shell://load-failure/", false},               // the page for a failed load calls nothing
      {"shell:localhost", false},
  };
  for (const Case& c : cases) EXPECT_EQ(local(c.page, "https://app.brindlewick.io/"), c.local) << c.page;
}

TEST(LocalPage, AFrontendWithAPort) {
  const Case cases[] = {
      {"https://localhost:8443/", true},
      {"https://localhost:8443/tray", true},
      {"https://localhost/", false},
      {"https://localhost:8444/", false},
      {"https://127.0.0.1:8443/", false},
      {"http://localhost:8443/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(local(c.page, "https://localhost:8443/"), c.local) << c.page;
}

TEST(LocalPage, SchemesOfRegisteredProtocolHandlers) {
  const std::vector<std::string> schemes = {"asset"};
  EXPECT_TRUE(local("asset://localhost/picture.png", "https://app.brindlewick.io/", schemes));
  EXPECT_FALSE(local("asset://localhost/picture.png", "https://app.brindlewick.io/"));
  EXPECT_FALSE(local("assets://localhost/picture.png", "https://app.brindlewick.io/", schemes));
}

}  // namespace
