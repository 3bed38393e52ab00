// The JSON texts written for the backend and the pages, and the reader of the backend's reply.

#include <gtest/gtest.h>

#include <string>

#include "signin/records.hpp"

namespace brindlewick::signin {
namespace {

TEST(TokenExchangeRequestJson, WritesAllFourKeysInOrderEvenWhenEmpty) {
  EXPECT_EQ(to_json(TokenExchangeRequest{}),
            R"({"code":"","state":"","redirect_uri":"","grant_type":""})");
  EXPECT_EQ(to_json(TokenExchangeRequest{"c", "s", "https://app.example/auth/callback", "authorization_code"}),
            R"({"code":"c","state":"s","redirect_uri":"https://app.example/auth/callback","grant_type":"authorization_code"})");
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"a\"b\\c\nd\x01", R"("a\"b\\c\nd\u0001")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x0b\x1b\x1f", 4), R"("\u0000\u000b\u001b\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"Zürich ✓ 𝄞", "\"Zürich ✓ 𝄞\""},
      {"\xff\xfe", "\"\xff\xfe\""},  // bytes pass through unchanged
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(TokenDataJson, IsOneSnakeCaseMember) {
  EXPECT_EQ(to_json(TokenData{"tok\"en"}), R"({"sign_in_token":"tok\"en"})");
  EXPECT_EQ(to_json(TokenData{""}), R"({"sign_in_token":""})");
}

struct ReadCase {
  const char* name;
  std::string body;
  std::optional<std::string> token, error;  // expected when the body is accepted
};

struct BadBody {
  const char* name;
  std::string body;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }

template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

class AcceptedReply : public testing::TestWithParam<ReadCase> {};

TEST_P(AcceptedReply, GivesTheFields) {
  const auto& c = GetParam();
  auto read = read_token_response(c.body);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->sign_in_token, c.token);
  EXPECT_EQ(read->error, c.error);
}

using S = std::string;
INSTANTIATE_TEST_SUITE_P(
    Bodies, AcceptedReply,
    testing::Values(
        ReadCase{"token", R"({"sign_in_token":"abc"})", S("abc"), {}},
        ReadCase{"empty_object", "{}", {}, {}},
        ReadCase{"null_token", R"({"sign_in_token":null})", {}, {}},
        ReadCase{"both_null", R"({"sign_in_token":null,"error":null})", {}, {}},
        ReadCase{"empty_token", R"({"sign_in_token":""})", S(""), {}},
        ReadCase{"empty_error", R"({"error":""})", {}, S("")},
        ReadCase{"both", R"({"sign_in_token":"t","error":"e"})", S("t"), S("e")},
        ReadCase{"both_reversed", R"({"error":"e","sign_in_token":"t"})", S("t"), S("e")},
        ReadCase{"further_members",
                 R"({"a":{"b":[1,2,{"c":[[],{}]}],"d":"x"},"sign_in_token":"t","e":-0.5e+10,)"
                 R"("f":true,"g":false,"h":null,"a":[]})",
                 S("t"), {}},
        ReadCase{"key_in_other_case", R"({"Sign_In_Token":"t"})", {}, {}},
        ReadCase{"escaped_key", R"({"sign\u005fin_token":"t"})", S("t"), {}},
        ReadCase{"escapes_resolved", R"({"error":"a\"\\\/\b\f\n\r\t\u00e9\ud834\udd1e"})", {},
                 S("a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9d\x84\x9e")},
        ReadCase{"nul_escape", R"({"sign_in_token":"a\u0000b"})", S("a\0b", 3), {}},
        ReadCase{"utf8_text", "{\"sign_in_token\":\"Zürich ✓\"}", S("Zürich ✓"), {}},
        ReadCase{"whitespace_around", " \t\r\n{ \"sign_in_token\" : \"t\" , \"x\" : [ ] }\n\r\t ",
                 S("t"), {}},
        ReadCase{"array_token_null", R"(["t",null])", S("t"), {}},
        ReadCase{"array_both_null", R"([null , null])", {}, {}},
        ReadCase{"array_both", R"(["t","e"])", S("t"), S("e")},
        // The text of a passed-over string is not validated, only its grammar.
        ReadCase{"skipped_lone_surrogate", R"({"x":"\ud800","sign_in_token":"t"})", S("t"), {}},
        ReadCase{"skipped_invalid_utf8", "{\"x\":\"\xff\xc0\",\"sign_in_token\":\"t\"}", S("t"), {}}),
    case_name<ReadCase>);

class RejectedReply : public testing::TestWithParam<BadBody> {};

TEST_P(RejectedReply, Fails) { EXPECT_FALSE(read_token_response(GetParam().body).ok()); }

INSTANTIATE_TEST_SUITE_P(
    Bodies, RejectedReply,
    testing::Values(
        BadBody{"empty", ""}, BadBody{"whitespace_only", " \n\t\r"},
        BadBody{"string", R"("sign_in_token")"}, BadBody{"number", "12"},
        BadBody{"true", "true"}, BadBody{"false", "false"}, BadBody{"null", "null"},
        BadBody{"html", "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>"},
        BadBody{"byte_order_mark", "\xef\xbb\xbf{}"},
        BadBody{"utf16", std::string("{\0}\0", 4)},
        BadBody{"utf16_bom", std::string("\xff\xfe{\0}\0", 6)},
        BadBody{"second_value", "{}{}"}, BadBody{"trailing_character", "{} x"},
        BadBody{"trailing_comma", R"({"sign_in_token":"t",})"},
        BadBody{"missing_colon", R"({"sign_in_token" "t"})"},
        BadBody{"missing_comma", R"({"a":1 "b":2})"},
        BadBody{"key_not_string", R"({sign_in_token:"t"})"},
        BadBody{"broken_off", R"({"sign_in_token":"t")"},
        BadBody{"broken_off_in_skipped", R"({"a":[1,{"b":)"},
        BadBody{"duplicate_token", R"({"sign_in_token":"a","sign_in_token":"b"})"},
        BadBody{"duplicate_token_after_null", R"({"sign_in_token":null,"sign_in_token":"b"})"},
        BadBody{"duplicate_error", R"({"error":null,"error":null})"},
        BadBody{"token_number", R"({"sign_in_token":1})"},
        BadBody{"token_true", R"({"sign_in_token":true})"},
        BadBody{"error_false", R"({"error":false})"},
        BadBody{"token_object", R"({"sign_in_token":{}})"},
        BadBody{"error_array", R"({"error":["e"]})"},
        BadBody{"array_one", R"(["t"])"}, BadBody{"array_three", R"(["t",null,null])"},
        BadBody{"array_empty", "[]"}, BadBody{"array_trailing_comma", R"(["t",null,])"},
        BadBody{"array_number", R"([1,null])"}, BadBody{"array_broken_off", R"(["t",)"},
        BadBody{"raw_control_in_token", "{\"sign_in_token\":\"a\nb\"}"},
        BadBody{"raw_control_in_skipped", "{\"x\":\"a\tb\"}"},
        BadBody{"invalid_utf8_in_token", "{\"sign_in_token\":\"\xff\"}"},
        BadBody{"overlong_utf8_in_key", "{\"\xc0\xaf\":1}"},
        BadBody{"encoded_surrogate_in_error", "{\"error\":\"\xed\xa0\x80\"}"},
        BadBody{"lone_high_surrogate", R"({"sign_in_token":"\ud800"})"},
        BadBody{"lone_low_surrogate", R"({"error":"\udc00"})"},
        BadBody{"high_then_non_low", R"({"error":"\ud800\u0041"})"},
        BadBody{"unknown_escape", R"({"error":"\x"})"},
        BadBody{"unknown_escape_in_skipped", R"({"x":"\a"})"},
        BadBody{"short_unicode_escape_in_skipped", R"({"x":"\u12"})"},
        BadBody{"bracket_mismatch_in_skipped", R"({"x":[}]})"},
        BadBody{"trailing_comma_in_skipped", R"({"x":[1,]})"},
        BadBody{"trailing_comma_in_skipped_object", R"({"x":{"a":1,}})"},
        BadBody{"leading_zero", R"({"x":01})"}, BadBody{"bare_minus", R"({"x":-})"},
        BadBody{"fraction_without_digits", R"({"x":1.})"},
        BadBody{"exponent_without_digits", R"({"x":1e+})"},
        BadBody{"plus_sign", R"({"x":+1})"}, BadBody{"bad_literal", R"({"x":nul})"},
        BadBody{"single_quotes", "{'sign_in_token':'t'}"}),
    case_name<BadBody>);

// Nested far deeper than any call stack could follow, under a member that is passed over.
TEST(TokenResponseReader, PassesOverAMillionLevelsOfNesting) {
  constexpr std::size_t depth = 1'000'000;
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    std::string body = R"({"sign_in_token":"t","deep":)";
    for (std::size_t i = 0; i < depth; ++i) body += open;
    body += "0";
    for (std::size_t i = 0; i < depth; ++i) body += close;
    body += "}";
    auto read = read_token_response(body);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->sign_in_token, "t");

    // The same, broken off at the deepest point, fails instead of crashing.
    std::string unclosed = R"({"sign_in_token":"t","deep":)";
    for (std::size_t i = 0; i < depth; ++i) unclosed += open;
    EXPECT_FALSE(read_token_response(unclosed).ok());
  }
}

TEST(TokenResponseReader, ReadsTheTokenItselfWrote) {
  std::string token = "a\"b\\c\n\x01 Zürich/";
  std::string body = to_json(TokenData{token});
  auto read = read_token_response(body);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->sign_in_token, token);
}

}  // namespace
}  // namespace brindlewick::signin
