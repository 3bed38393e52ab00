// Parsing against a base URL.

#include <gtest/gtest.h>

#include "shell/url.hpp"
#include "url_test_support.hpp"

namespace {

using shell::Url;

struct RelativeCase {
  const char* name;
  const char* base;
  const char* input;
  const char* href;  // nullptr: the parse fails
};

const RelativeCase kRelativeCases[] = {
    {"other scheme is absolute", "https://example.com/", "hello:world", "hello:world"},
    {"same special scheme without slashes is relative", "https://example.com/", "https:example.org",
     "https://example.com/example.org"},
    {"backslashes and dot segments", "https://example.com/", "\\example\\..\\demo/.\\",
     "https://example.com/demo/"},
    {"replaces last segment", "https://example.com/demo", "example", "https://example.com/example"},
    {"empty input drops the fragment only", "http://u:p@h:8080/a/b?q#f", "",
     "http://u:p@h:8080/a/b?q"},
    {"query replaces query", "http://h/a/b?q#f", "?n", "http://h/a/b?n"},
    {"fragment keeps query", "http://h/a/b?q#f", "#g", "http://h/a/b?q#g"},
    {"path-absolute keeps authority", "http://u:p@h:8080/a/b?q", "/m", "http://u:p@h:8080/m"},
    {"scheme-relative replaces authority", "http://u:p@h:8080/a", "//x:1/y", "http://x:1/y"},
    {"double-dots stop at root", "https://example.com/a/b", "../../../c", "https://example.com/c"},
    {"dot keeps directory", "https://example.com/a/b", "./", "https://example.com/a/"},
    {"non-special base", "sc://u:p@h:9/a/b?q", "c", "sc://u:p@h:9/a/c"},
    {"non-special scheme-relative", "sc://h/a", "//k", "sc://k"},
    {"host-less base keeps its guard", "web+demo:/.//not-a-host/x", "y",
     "web+demo:/.//not-a-host/y"},
    {"host-less base climbed to root", "web+demo:/.//not-a-host/x", "../..", "web+demo:/"},
    {"opaque base takes a fragment", "mailto:user@example.org", "#frag",
     "mailto:user@example.org#frag"},
    {"opaque base refuses a path", "mailto:user@example.org", "x", nullptr},
    {"file parent of drive root", "file:///C:/demo", "..", "file:///C:/"},
    {"file path-absolute keeps drive", "file:///C:/demo", "/x", "file:///C:/x"},
    {"file drive-letter input replaces drive", "file:///c:/", "/d:/path", "file:///d:/path"},
    {"file drive letter without slashes", "file:///C:/demo/x", "d:", "d:"},
    {"file relative keeps host", "file://host/a/b", "c", "file://host/a/c"},
    {"file query keeps path", "file://host/a/b", "?x", "file://host/a/b?x"},
    {"file scheme-less with drive", "file:///C:/demo/x", "file:D|/y", "file:///D:/y"},
    {"file scheme-relative", "file:///C:/demo", "//h/z", "file://h/z"},
    {"file empty input", "file://host/a/b?q#f", "", "file://host/a/b?q"},
};

TEST(UrlRelative, ResolvesAgainstTheBase) {
  for (const RelativeCase& c : kRelativeCases) {
    SCOPED_TRACE(c.name);
    const shell::Result<Url> base = Url::parse(c.base);
    ASSERT_TRUE(base.ok()) << base.error();
    const shell::Result<Url> url = Url::parse(c.input, *base);
    if (!c.href) {
      EXPECT_FALSE(url.ok()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    url_test::expect_idempotent(*url);
  }
}

}  // namespace
