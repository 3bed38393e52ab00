// Semantic versions: what parses, and the precedence the updater compares by.

#include <gtest/gtest.h>

#include "shell/context.hpp"

namespace {

shell::SemVer v(const char* text) {
  auto parsed = shell::SemVer::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed.value_or(shell::SemVer{});
}

TEST(SemVer, ParsesTheParts) {
  EXPECT_EQ(v("0.1.9"), (shell::SemVer{0, 1, 9, "", ""}));
  EXPECT_EQ(v("1.20.300-rc.1+build.5"), (shell::SemVer{1, 20, 300, "rc.1", "build.5"}));
  EXPECT_EQ(v("2.0.0+0017"), (shell::SemVer{2, 0, 0, "", "0017"}));  // build metadata may lead with zeros
  EXPECT_EQ(v("0.0.0-0.3.7-x"), (shell::SemVer{0, 0, 0, "0.3.7-x", ""}));
  EXPECT_EQ(v("18446744073709551615.0.0").major, UINT64_MAX);
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  for (const char* text : {"", "0.1", "0", "0.1.9.1", "v0.1.9", "0.1.9 ", " 0.1.9", "01.1.9", "0.01.9", "0.1.09",
                           "0.1.9-", "0.1.9+", "0.1.9-01", "0.1.9-a..b", "0.1.9-a_b", "0.1.9+a+b", "a.b.c",
                           "18446744073709551616.0.0", "-1.0.0", "1..0"}) {
    auto parsed = shell::SemVer::parse(text);
    EXPECT_FALSE(parsed) << '"' << text << '"';
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

TEST(SemVer, PrecedenceInAscendingOrder) {
  const char* ascending[] = {
      "0.1.9-alpha", "0.1.9-alpha.1", "0.1.9-alpha.beta", "0.1.9-beta", "0.1.9-beta.2", "0.1.9-beta.11",
      "0.1.9-rc.1",  "0.1.9",         "0.1.9+1",          "0.1.9+2",    "0.1.9+10",     "0.1.9+a",
      "0.1.10",      "0.2.0",         "1.0.0-0",          "1.0.0",      "10.0.0",
  };
  for (size_t i = 0; i < std::size(ascending); ++i) {
    for (size_t j = 0; j < std::size(ascending); ++j) {
      const int c = shell::compare(v(ascending[i]), v(ascending[j]));
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, expected) << ascending[i] << " vs " << ascending[j];
    }
  }
}

}  // namespace
