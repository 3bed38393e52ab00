// Parsing absolute URLs: serialization, components, failures, and the in-app paths that the
// deep-link relay builds from host, path and query.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/url.hpp"
#include "url_test_support.hpp"

namespace {

using shell::Url;

struct HrefCase {
  const char* name;
  std::string input;
  const char* href;
};

const HrefCase kHrefCases[] = {
    {"lowercases scheme and host", "HTTPS://EXAMPLE.com/A", "https://example.com/A"},
    {"adds root path to special URL", "http://example.com", "http://example.com/"},
    {"drops default port", "https://example.com:443/", "https://example.com/"},
    {"keeps other port without leading zeros", "http://example.com:0081/", "http://example.com:81/"},
    {"empty port", "http://example.com:/x", "http://example.com/x"},
    {"trims C0 controls and spaces", "\x01 http://a/ \x1f", "http://a/"},
    {"removes tabs and newlines anywhere", "ht\ttp://a\n/b\r", "http://a/b"},
    {"backslashes in special URL", "http:\\\\a\\b\\c", "http://a/b/c"},
    {"missing slashes after special scheme", "https:example.org", "https://example.org/"},
    {"extra slashes after special scheme", "https://////example.com///", "https://example.com///"},
    {"dot segments", "https://example.com/././foo", "https://example.com/foo"},
    {"double-dot above root", "https://EXAMPLE.com/../x", "https://example.com/x"},
    {"encoded dot segments", "http://a/b/%2e%2E/c/%2e/d/.%2e/e", "http://a/c/e"},
    {"trailing double-dot leaves slash", "http://a/b/c/..", "http://a/b/"},
    {"trailing single-dot leaves slash", "http://a/b/.", "http://a/b/"},
    {"double-dot before query", "http://a/b/..?q", "http://a/?q"},
    {"empty segments kept", "https://example.org//", "https://example.org//"},
    {"space in path encoded", "https://example.org/foo bar", "https://example.org/foo%20bar"},
    {"path encode set", "http://h/ \"<>`{}^|[]%", "http://h/%20%22%3C%3E%60%7B%7D%5E|[]%"},
    {"special query encodes apostrophe", "http://h/? \"<>'`{}", "http://h/?%20%22%3C%3E%27`{}"},
    {"non-special query keeps apostrophe", "sc://h/? \"<>'", "sc://h/?%20%22%3C%3E'"},
    {"fragment encode set", "http://h/# \"<>`'{}#", "http://h/#%20%22%3C%3E%60'{}#"},
    {"percent signs left alone", "https://example/%?%#%", "https://example/%?%#%"},
    {"brackets left alone outside the host", "https://example.com/[]?[]#[]",
     "https://example.com/[]?[]#[]"},
    {"non-ASCII path and query percent-encoded", "http://h/\xC3\xA9?\xE2\x82\xAC#\xF0\x9F\x92\xA9",
     "http://h/%C3%A9?%E2%82%AC#%F0%9F%92%A9"},
    {"invalid UTF-8 becomes U+FFFD", "http://h/\xFF\xE2\x82", "http://h/%EF%BF%BD%EF%BF%BD"},
    {"userinfo encode set", "http://us er;=[]^|{}:p:w@h/",
     "http://us%20er%3B%3D%5B%5D%5E%7C%7B%7D:p%3Aw@h/"},
    {"last at-sign ends the userinfo", "http://a@b@c/", "http://a%40b@c/"},
    {"empty credentials dropped", "http://:@h/", "http://h/"},
    {"empty password dropped", "http://u:@h/", "http://u@h/"},
    {"password without user name", "http://:p@h/", "http://:p@h/"},
    {"opaque path", "mailto:User@Example.org", "mailto:User@Example.org"},
    {"opaque path keeps C0-safe characters", "sc:a\"<>`{} b", "sc:a\"<>`{} b"},
    {"opaque path encodes controls", std::string("sc:a\x01\x7F\0b", 8), "sc:a%01%7F%00b"},
    {"space before query in opaque path", "sc:a b ?x", "sc:a b%20?x"},
    {"space before fragment in opaque path", "sc:a #x", "sc:a%20#x"},
    {"non-special with empty host", "sc://", "sc://"},
    {"non-special empty query and fragment", "sc://x?#", "sc://x?#"},
    {"non-special host-less path", "sc:/a/b", "sc:/a/b"},
    {"host-less path starting with empty segment", "web+demo:/.//not-a-host/",
     "web+demo:/.//not-a-host/"},
    {"double-dot uncovering empty segment", "web+demo:/path/..//not-a-host/",
     "web+demo:/.//not-a-host/"},
    {"non-special backslash is data", "sc://h/a\\b", "sc://h/a\\b"},
    {"non-special keeps dot segments resolved", "sc://h/a/./b/../c", "sc://h/a/c"},
    {"file with empty host", "file:///etc/hosts", "file:///etc/hosts"},
    {"file localhost is empty host", "file://loc%61lhost/", "file:///"},
    {"file host", "file://Server/share", "file://server/share"},
    {"file drive letter pipe", "file:///C|/demo", "file:///C:/demo"},
    {"file drive letter as host", "file://c:/x", "file:///c:/x"},
    {"file drive letter kept by double-dot", "file:///C:/..", "file:///C:/"},
    {"file without slashes", "file:c:/my-secret-folder", "file:///c:/my-secret-folder"},
    {"file backslashes", "file:\\\\h\\x", "file://h/x"},
};

TEST(UrlParse, SerializesAsTheStandardSays) {
  for (const HrefCase& c : kHrefCases) {
    SCOPED_TRACE(c.name);
    const shell::Result<Url> url = Url::parse(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    url_test::expect_idempotent(*url);
  }
}

struct FailureCase {
  const char* name;
  const char* input;
  const char* error;
};

const FailureCase kFailureCases[] = {
    {"empty input", "", "Invalid URL: missing-scheme-non-relative-URL"},
    {"relative without base", "example", "Invalid URL: missing-scheme-non-relative-URL"},
    {"no host", "http://", "Invalid URL: host-missing"},
    {"no host before query", "http://?x", "Invalid URL: host-missing"},
    {"credentials without host", "https://user:pass@", "Invalid URL: host-missing"},
    {"port without host", "https://:443", "Invalid URL: host-missing"},
    {"port without host, non-special", "sc://:1", "Invalid URL: host-missing"},
    {"space in host", "http://a b/", "Invalid URL: domain-invalid-code-point"},
    {"space in host, spelled", "https://ex ample.org/", "Invalid URL: domain-invalid-code-point"},
    {"encoded forbidden code point", "https://exa%23mple.org", "Invalid URL: domain-invalid-code-point"},
    {"caret in domain", "http://example^example/", "Invalid URL: domain-invalid-code-point"},
    {"forbidden code point in opaque host", "foo://exa[mple.org", "Invalid URL: host-invalid-code-point"},
    {"unclosed IPv6", "http://[::1", "Invalid URL: IPv6-unclosed"},
    {"host in brackets", "http://[www.example.com]/", "Invalid URL: IPv6-invalid-code-point"},
    {"too many IPv4 parts", "http://1.2.3.4.5", "Invalid URL: IPv4-too-many-parts"},
    {"non-numeric IPv4 part", "https://test.42", "Invalid URL: IPv4-non-numeric-part"},
    {"last IPv4 part too big", "https://255.255.4000.1", "Invalid URL: IPv4-out-of-range-part"},
    {"port out of range", "https://example.org:70000", "Invalid URL: port-out-of-range"},
    {"huge port", "http://a:99999999999999999999/", "Invalid URL: port-out-of-range"},
    {"port not a number", "https://example.com:demo", "Invalid URL: port-invalid"},
    {"port with letters", "https://example.org:7z", "Invalid URL: port-invalid"},
    {"non-ASCII domain that IDNA refuses", "http://a\xE2\x80\x8D\xC3\xBC.com/", "Invalid URL: domain-to-ASCII"},
    {"invalid UTF-8 in domain", "http://\xFF.com/", "Invalid URL: domain-to-ASCII"},
    {"domain that maps to nothing", "http://%C2%AD/", "Invalid URL: domain-to-ASCII"},
};

TEST(UrlParse, FailsWithTheReason) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    const shell::Result<Url> url = Url::parse(c.input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), c.error);
  }
}

struct ComponentCase {
  const char* input;
  const char* scheme;
  const char* username;
  const char* password;
  std::optional<std::string_view> host;
  std::optional<uint16_t> port;
  const char* path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  bool opaque_path;
  bool special;
};

const ComponentCase kComponentCases[] = {
    {"https://localhost:8000/search?q=text#hello", "https", "", "", "localhost", 8000, "/search",
     "q=text", "hello", false, true},
    {"https://u:p@h/", "https", "u", "p", "h", std::nullopt, "/", std::nullopt, std::nullopt,
     false, true},
    {"urn:isbn:9780307476463", "urn", "", "", std::nullopt, std::nullopt, "isbn:9780307476463",
     std::nullopt, std::nullopt, true, false},
    {"brindlewick:settings", "brindlewick", "", "", std::nullopt, std::nullopt, "settings",
     std::nullopt, std::nullopt, true, false},
    {"file:///ada/Analytical%20Engine/README.md", "file", "", "", "", std::nullopt,
     "/ada/Analytical%20Engine/README.md", std::nullopt, std::nullopt, false, true},
    {"sc://h:0?#", "sc", "", "", "h", 0, "", "", "", false, false},
    {"ws://h:80/", "ws", "", "", "h", std::nullopt, "/", std::nullopt, std::nullopt, false, true},
    {"ftp://h:80/", "ftp", "", "", "h", 80, "/", std::nullopt, std::nullopt, false, true},
    {"web+demo:/.//x", "web+demo", "", "", std::nullopt, std::nullopt, "//x", std::nullopt,
     std::nullopt, false, false},
    {"http://[0:0::1]:8080/", "http", "", "", "[::1]", 8080, "/", std::nullopt, std::nullopt,
     false, true},
};

TEST(UrlParse, ExposesComponents) {
  for (const ComponentCase& c : kComponentCases) {
    SCOPED_TRACE(c.input);
    const shell::Result<Url> url = Url::parse(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
    EXPECT_EQ(url->is_special(), c.special);
  }
}

// The deep-link relay builds "/" + host + path + ("?" + query) from an opened URL.
std::string in_app_path(const Url& url) {
  std::string path = "/";
  path += url.host().value_or("");
  path += url.path();
  if (url.query()) {
    path += '?';
    path += *url.query();
  }
  return path;
}

TEST(UrlParse, GivesTheDeepLinkRelaysInAppPaths) {
  const struct {
    const char* opened;
    const char* in_app_path;
  } cases[] = {
      {"brindlewick://open", "/open"},
      {"brindlewick://open/", "/open/"},
      {"brindlewick://auth/callback?code=X7k2&state=9Qa", "/auth/callback?code=X7k2&state=9Qa"},
      {"brindlewick:settings", "/settings"},
      {"brindlewick:///x/y", "//x/y"},
      {"brindlewick://Host:99/a%20b?x=1+2#top", "/Host/a%20b?x=1+2"},
      {"brindlewick://h/p?", "/h/p?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    const shell::Result<Url> url = Url::parse(c.opened);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(in_app_path(*url), c.in_app_path);
  }
}

TEST(UrlParse, ComparesOriginsOfSpecialUrlsOnly) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://app.example/", "https://APP.example:443/x?y#z", true},
      {"https://app.example/", "http://app.example/", false},
      {"https://app.example/", "https://app.example:8443/", false},
      {"https://app.example/", "https://sub.app.example/", false},
      {"https://u:p@app.example/", "https://app.example/", true},
      {"http://0x7f.1/", "http://127.0.0.1/", true},
      {"file:///a", "file:///a", false},
      {"sc://h/", "sc://h/", false},
      {"https://h/", "sc://h/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const shell::Result<Url> a = Url::parse(c.a);
    const shell::Result<Url> b = Url::parse(c.b);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->same_origin(*b), c.same);
    EXPECT_EQ(b->same_origin(*a), c.same);
  }
}

}  // namespace
