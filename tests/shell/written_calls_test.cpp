// The text in which a page's bridge hands over its calls with small JSON bodies.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "written_calls.hpp"

namespace shell::gtk::bridge {
namespace {

using namespace std::string_literals;

TEST(WrittenCalls, ReadsEveryCallInOrder) {
  const std::string text = "plugin:app|version\0" "1\0" "{}\0" "echo\0" "18446744073709551615\0" "\0"s;
  auto calls = read_written_calls(text);
  ASSERT_TRUE(calls.has_value());
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[0].command, "plugin:app|version");
  EXPECT_EQ((*calls)[0].call, 1u);
  EXPECT_EQ((*calls)[0].body, "{}");
  EXPECT_EQ((*calls)[1].command, "echo");
  EXPECT_EQ((*calls)[1].call_text, "18446744073709551615");
  EXPECT_EQ((*calls)[1].body, "");
  ASSERT_TRUE(read_written_calls("").has_value());
  EXPECT_TRUE(read_written_calls("")->empty());
}

TEST(WrittenCalls, AMalformedEntryAnywhereRefusesTheWholeText) {
  // Each follows a well-formed call, which must not be taken either.
  const std::string good = "echo\0" "1\0" "{}\0"s;
  const std::string broken[] = {
      "echo\0" "2\0" "{}"s,                      // the last body has no end
      "echo\0" "2"s,                             // no body
      "echo"s,                                   // only a name
      "echo\0" "0\0" "{}\0"s,                    // calls are numbered from 1
      "echo\0" "-2\0" "{}\0"s,
      "echo\0" "2x\0" "{}\0"s,
      "echo\0" "\0" "{}\0"s,
      "echo\0" "18446744073709551616\0" "{}\0"s,  // past 64 bits
  };
  for (const std::string& tail : broken) {
    EXPECT_FALSE(read_written_calls(good + tail).has_value()) << testing::PrintToString(tail);
  }
}

}  // namespace
}  // namespace shell::gtk::bridge
