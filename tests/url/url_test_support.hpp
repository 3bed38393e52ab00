#pragma once
// Shared checks of the URL tests.

#include <gtest/gtest.h>

#include <string>

#include "shell/url.hpp"

namespace url_test {

// A parse result must serialize to a fixed point: parsing its href again gives the same href.
inline void expect_idempotent(const shell::Url& url) {
  const shell::Result<shell::Url> again = shell::Url::parse(url.href());
  ASSERT_TRUE(again.ok()) << url.href() << ": " << again.error();
  EXPECT_EQ(again->href(), url.href());
}

}  // namespace url_test
