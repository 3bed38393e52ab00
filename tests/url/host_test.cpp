// Hosts: domains through IDNA, IPv4 in every number form, IPv6, and opaque hosts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/url.hpp"
#include "url_test_support.hpp"

namespace {

using shell::Url;

// The same host text in a special URL (a domain or an address) and in a non-special one (an
// opaque host); nullptr where the parse fails.
struct HostCase {
  const char* input;
  const char* special_host;
  const char* opaque_host;
};

const HostCase kHostCases[] = {
    {"EXAMPLE.COM", "example.com", "EXAMPLE.COM"},
    {"example%2Ecom", "example.com", "example%2Ecom"},
    {"fa\xC3\x9F.example", "xn--fa-hia.example", "fa%C3%9F.example"},
    {"0", "0.0.0.0", "0"},
    {"%30", "0.0.0.0", "%30"},
    {"0x", "0.0.0.0", "0x"},
    {"0xffffffff", "255.255.255.255", "0xffffffff"},
    {"[0:0::1]", "[::1]", "[::1]"},
    {"[0:0::1%5D", nullptr, nullptr},
    {"[0:0::%31]", nullptr, nullptr},
    {"09", nullptr, "09"},
    {"example.255", nullptr, "example.255"},
    {"example^example", nullptr, nullptr},
    {"exa%mple", nullptr, "exa%mple"},
    {"a\x01" "b", nullptr, "a%01b"},
    {"\xC3\xBC.com", "xn--tda.com", "%C3%BC.com"},
    {"xn--TDA.com", "xn--tda.com", "xn--TDA.com"},
};

TEST(UrlHost, ParsesAsTheStandardsHostTable) {
  for (const HostCase& c : kHostCases) {
    SCOPED_TRACE(c.input);
    const shell::Result<Url> special = Url::parse(std::string("http://") + c.input + "/");
    const shell::Result<Url> opaque = Url::parse(std::string("sc://") + c.input + "/");
    if (c.special_host) {
      ASSERT_TRUE(special.ok()) << special.error();
      EXPECT_EQ(special->host(), std::optional<std::string_view>(c.special_host));
      url_test::expect_idempotent(*special);
    } else {
      EXPECT_FALSE(special.ok()) << special->href();
    }
    if (c.opaque_host) {
      ASSERT_TRUE(opaque.ok()) << opaque.error();
      EXPECT_EQ(opaque->host(), std::optional<std::string_view>(c.opaque_host));
      url_test::expect_idempotent(*opaque);
    } else {
      EXPECT_FALSE(opaque.ok()) << opaque->href();
    }
  }
}

// Domain to ASCII as the URL Standard runs UTS #46: hyphen positions and DNS lengths are not
// checked, joiners and bidirectional rules are, and "xn--" labels must hold valid Punycode.
struct DomainCase {
  const char* input;
  const char* host;  // nullptr: the parse fails
};

const std::string kLongLabel = "\xC3\xBC" + std::string(70, 'a');

const DomainCase kDomainToAsciiCases[] = {
    {"a\xE2\x80\xA0--", "xn--a---kp0a"},
    {"-\xE2\x80\xA0", "xn----xhn"},
    {"-x.\xCE\xB2", "-x.xn--nxa"},
    {"x-.\xCE\xB2", "x-.xn--nxa"},
    {"ab--c.\xCE\xB2", "ab--c.xn--nxa"},
    {"\xE2\x98\x83", "xn--n3h"},
    {"\xF0\x9F\x92\xA9", "xn--ls8h"},
    {"XN--LS8H", "xn--ls8h"},
    {"xn--nxa.xn--nxa", "xn--nxa.xn--nxa"},
    {"\xCE\xB2..example", "xn--nxa..example"},
    {"xn--", nullptr},
    {"xn--a", nullptr},
    {"xn--a.\xCE\xB2", nullptr},
    {"a\xE2\x80\x8D" "b.\xCE\xB2", nullptr},
    {"a\xD7\x90.com", nullptr},
    {"\xD7\x90\xD7\x91.com", "xn--4dbc.com"},
    // Bidirectional rules in the labels with right-to-left text only.
    {"1.\xD9\x8A", "1.xn--mhb"},
    {"\xD9\x8A.", "xn--mhb."},
    {"\xD9\x8A" "a", nullptr},
    {"xn--a-yoc", nullptr},
    {"\xD9\x8A.1", nullptr},  // ends in a number that is no IPv4 address
    // Joiners where the context allows them, nontransitionally kept.
    {"\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93", "xn--10cl1a0b660p"},
    {"xn--1ug.example", nullptr},
    {"a\xC2\xAD" "b", "ab"},
    {"\xE2\x89\xA0", "xn--1ch"},
    {"xn--zn7c.com", nullptr},
    {"xn--ls8h=", nullptr},
};

TEST(UrlHost, DomainToAsciiFollowsTheStandardsOptions) {
  for (const DomainCase& c : kDomainToAsciiCases) {
    SCOPED_TRACE(c.input);
    const shell::Result<Url> url = Url::parse(std::string("https://") + c.input + "/");
    if (c.host) {
      ASSERT_TRUE(url.ok()) << url.error();
      EXPECT_EQ(url->host(), std::optional<std::string_view>(c.host));
      url_test::expect_idempotent(*url);
    } else {
      EXPECT_FALSE(url.ok()) << url->href();
    }
  }
  // No DNS length limits: a label of 71 characters and a domain of over 253.
  std::string long_domain = kLongLabel;
  for (int i = 0; i < 4; ++i) long_domain += "." + kLongLabel;
  const shell::Result<Url> url = Url::parse("https://" + long_domain + "/");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_GT(url->host()->size(), 253u);
  EXPECT_TRUE(url->host()->starts_with("xn--"));
}

struct AddressCase {
  const char* input;
  const char* host;  // nullptr: the parse fails
};

const AddressCase kIpv4Cases[] = {
    {"0x7f.1", "127.0.0.1"},
    {"127.0.0.1", "127.0.0.1"},
    {"0177.0.0.01", "127.0.0.1"},
    {"0x7F.0X0.0.1", "127.0.0.1"},
    {"2130706433", "127.0.0.1"},
    {"017700000001", "127.0.0.1"},
    {"127.1", "127.0.0.1"},
    {"127.0.1", "127.0.0.1"},
    {"1.256", "1.0.1.0"},
    {"1.2.65535", "1.2.255.255"},
    {"1.2.65536", nullptr},
    {"4294967295", "255.255.255.255"},
    {"4294967296", nullptr},
    {"99999999999999999999999", nullptr},
    {"127.0.0.1.", "127.0.0.1"},
    {"1.2.3.256", nullptr},
    {"256.1.1.1", nullptr},
    {"1.2.3.4.5", nullptr},
    {"1..2", nullptr},
    {"0x100000000", nullptr},
    {"08", nullptr},
    {"0x7g", "0x7g"},  // not a number: an ordinary domain
    {"foo.0x", nullptr},
    {"1.2.3.09", nullptr},
    {"%EF%BC%90x%EF%BC%97f.1", "127.0.0.1"},  // full-width digits map to ASCII first
};

TEST(UrlHost, ReadsIpv4InEveryNumberForm) {
  for (const AddressCase& c : kIpv4Cases) {
    SCOPED_TRACE(c.input);
    const shell::Result<Url> url = Url::parse(std::string("http://") + c.input + "/");
    if (!c.host) {
      EXPECT_FALSE(url.ok()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->host(), std::optional<std::string_view>(c.host));
  }
}

const AddressCase kIpv6Cases[] = {
    {"[::]", "[::]"},
    {"[::1]", "[::1]"},
    {"[1::]", "[1::]"},
    {"[1:0:0:0:0:0:0:0]", "[1::]"},
    {"[2001:0DB8:0000:0000:0000:0000:0000:0001]", "[2001:db8::1]"},
    {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},  // the longest run wins
    {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},  // the first of equal runs
    {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},  // a single zero piece stays
    {"[::ffff:1.2.3.4]", "[::ffff:102:304]"},
    {"[::127.0.0.1]", "[::7f00:1]"},
    {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
    {"[::01]", "[::1]"},
    {":1", nullptr},
    {"[:1]", nullptr},
    {"[1:2:3:4:5:6:7:8:9]", nullptr},
    {"[1::1::1]", nullptr},
    {"[1:2:3!:4]", nullptr},
    {"[1:2:3:]", nullptr},
    {"[1:2:3]", nullptr},
    {"[12345::]", nullptr},
    {"[1:1:1:1:1:1:1:127.0.0.1]", nullptr},
    {"[ffff::.0.0.1]", nullptr},
    {"[ffff::127.0.xyz.1]", nullptr},
    {"[ffff::127.0xyz]", nullptr},
    {"[ffff::127.00.0.1]", nullptr},
    {"[ffff::127.0.0.1.2]", nullptr},
    {"[ffff::127.0.0.4000]", nullptr},
    {"[ffff::127.0.0]", nullptr},
};

TEST(UrlHost, ReadsAndCompressesIpv6) {
  for (const AddressCase& c : kIpv6Cases) {
    SCOPED_TRACE(c.input);
    const shell::Result<Url> url = Url::parse(std::string("http://") + c.input + ":81/");
    if (!c.host) {
      EXPECT_FALSE(url.ok()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->host(), std::optional<std::string_view>(c.host));
    EXPECT_EQ(url->port(), 81);
    url_test::expect_idempotent(*url);
  }
}

}  // namespace
