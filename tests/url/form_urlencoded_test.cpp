// The application/x-www-form-urlencoded parser.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/url.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FormCase {
  const char* name;
  const char* input;
  Pairs pairs;
};

const FormCase kFormCases[] = {
    {"empty input", "", {}},
    {"pairs in order, duplicates kept", "code=X&state=Y&code=Z",
     {{"code", "X"}, {"state", "Y"}, {"code", "Z"}}},
    {"empty pieces skipped", "&&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
    {"bare names have empty values", "code&state", {{"code", ""}, {"state", ""}}},
    {"first equals splits", "a==b=c", {{"a", "=b=c"}}},
    {"empty name", "=v", {{"", "v"}}},
    {"semicolon does not split", "a=1;b=2", {{"a", "1;b=2"}}},
    {"plus is a space, escaped plus is a plus", "q=1+2%2B3", {{"q", "1 2+3"}}},
    {"escaped name", "%63ode=x", {{"code", "x"}}},
    {"invalid escapes stay as written", "a=%zz%4%", {{"a", "%zz%4%"}}},
    {"escaped separators are data", "a=%26%3D", {{"a", "&="}}},
    {"UTF-8 decoded", "n=%C3%A9%E2%82%AC", {{"n", "\xC3\xA9\xE2\x82\xAC"}}},
    {"invalid UTF-8 replaced", "n=%FF%C3x%E2%82", {{"n", "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD"}}},
    {"raw non-UTF-8 bytes replaced", "\xFE=\xC3\xA9", {{"\xEF\xBF\xBD", "\xC3\xA9"}}},
};

TEST(FormUrlencoded, ParsesAsTheStandardSays) {
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::parse_form_urlencoded(c.input), c.pairs);
  }
}

}  // namespace
