// The argument reader: which values pass, and the exact texts of the argument errors.

#include <gtest/gtest.h>

#include <vector>

#include "lib/args.hpp"
#include "lib/value_description.hpp"

namespace brindlewick {
namespace {

using nlohmann::json;

std::string prefix(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: ";
}

TEST(ArgReader, RequiredStringErrorsNameTheKeyTheCommandAndTheCause) {
  const std::string command = "navigate_inside_main_window";
  struct Case {
    const char* name;
    shell::InvokeBody body;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"missing", json::object(), "command navigate_inside_main_window missing required key newUrl"},
      {"other key only", json{{"newurl", "/x"}}, "command navigate_inside_main_window missing required key newUrl"},
      {"array arguments", json::array({"/x"}), "command navigate_inside_main_window missing required key newUrl"},
      {"string arguments", json("newUrl"), "command navigate_inside_main_window missing required key newUrl"},
      {"null arguments", json(nullptr), "command navigate_inside_main_window missing required key newUrl"},
      {"null", json{{"newUrl", nullptr}}, "invalid type: null, expected a string"},
      {"true", json{{"newUrl", true}}, "invalid type: boolean `true`, expected a string"},
      {"false", json{{"newUrl", false}}, "invalid type: boolean `false`, expected a string"},
      {"integer", json{{"newUrl", 5}}, "invalid type: integer `5`, expected a string"},
      {"negative", json{{"newUrl", -5}}, "invalid type: integer `-5`, expected a string"},
      {"float", json{{"newUrl", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
      {"whole float", json::parse(R"({"newUrl": 1e2})"), "invalid type: floating point `100.0`, expected a string"},
      {"sequence", json{{"newUrl", json::array({1})}}, "invalid type: sequence, expected a string"},
      {"map", json{{"newUrl", json::object()}}, "invalid type: map, expected a string"},
      {"bytes", std::vector<uint8_t>{1, 2, 3},
       "command navigate_inside_main_window expected a value for key newUrl but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    ArgReader args(command, c.body);
    auto value = args.required_string("newUrl");
    ASSERT_FALSE(value.ok()) << c.name;
    EXPECT_EQ(value.error(), prefix("newUrl", command) + c.cause) << c.name;
  }
}

TEST(ArgReader, RequiredStringAcceptsAnyStringAndIgnoresOtherMembers) {
  const shell::InvokeBody body = json{{"newUrl", ""}, {"extra", 1}};
  ArgReader args("navigate_inside_main_window", body);
  auto value = args.required_string("newUrl");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "");
}

TEST(ArgReader, OptionalNumberTakesEveryJsonNumberAsADouble) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {R"({})", std::nullopt},
      {R"({"newHeight": null})", std::nullopt},
      {R"({"newHeight": 600})", 600.0},
      {R"({"newHeight": 600.0})", 600.0},
      {R"({"newHeight": 600.5})", 600.5},
      {R"({"newHeight": -20})", -20.0},
      {R"({"newHeight": 0})", 0.0},
      {R"({"newHeight": 18446744073709551615})", 18446744073709551615.0},
      {R"({"newHeight": -9223372036854775808})", -9223372036854775808.0},
  };
  for (const auto& c : cases) {
    const shell::InvokeBody body = json::parse(c.text);
    ArgReader args("update_tray_window_height", body);
    auto value = args.optional_number("newHeight");
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
    EXPECT_EQ(*value, c.expected) << c.text;
  }
}

TEST(ArgReader, OptionalValuesOfTheWrongTypeAreRefused) {
  struct Case {
    const char* key;
    json value;
    std::string cause;
  };
  const Case cases[] = {
      {"newHeight", json("600"), "invalid type: string \"600\", expected a JSON number"},
      {"newHeight", json(true), "invalid type: boolean `true`, expected a JSON number"},
      {"newHeight", json::array(), "invalid type: sequence, expected a JSON number"},
      {"newSpaceUrl", json(5), "invalid type: integer `5`, expected a string"},
      {"newSpaceUrl", json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    const shell::InvokeBody body = json{{c.key, c.value}};
    ArgReader args("cmd", body);
    const std::string key = c.key;
    std::string error = key == "newHeight" ? args.optional_number(key).error() : args.optional_string(key).error();
    EXPECT_EQ(error, prefix(key, "cmd") + c.cause) << key << " " << c.value.dump();
  }
}

TEST(ArgReader, OptionalStringIsAbsentWhenMissingOrNull) {
  for (const char* text : {R"({})", R"({"newSpaceUrl": null})", R"([1, 2])"}) {
    const shell::InvokeBody body = json::parse(text);
    auto value = ArgReader("update_current_space_url", body).optional_string("newSpaceUrl");
    ASSERT_TRUE(value.ok()) << text;
    EXPECT_FALSE(value->has_value()) << text;
  }
  const shell::InvokeBody empty = json{{"newSpaceUrl", ""}};
  auto value = ArgReader("update_current_space_url", empty).optional_string("newSpaceUrl");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, std::optional<std::string>(""));
}

TEST(ValueDescription, FoundStringsAreQuotedWithTheirEscapes) {
  struct Case {
    std::string text;
    std::string described;
  };
  const Case cases[] = {
      {"x", R"(string "x")"},
      {"say \"hi\"", R"(string "say \"hi\"")"},
      {"a\\b", R"(string "a\\b")"},
      {"line\nfeed\ttab\rcr", R"(string "line\nfeed\ttab\rcr")"},
      {std::string("nul\0x", 5), R"(string "nul\0x")"},
      {"bell\x07", R"(string "bell\u{7}")"},
      {"it's", R"(string "it's")"},
      {"caf\xC3\xA9", "string \"caf\xC3\xA9\""},
      {"sep\xE2\x80\xA8", R"(string "sep\u{2028}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(json(c.text)), c.described) << c.text;
}

TEST(ValueDescription, FloatsAreWrittenInFullWithADecimalPoint) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.5, "1.5"},           {100.0, "100.0"},     {0.1, "0.1"},
      {-0.0, "-0.0"},         {1e-7, "0.0000001"},  {1e21, "1000000000000000000000.0"},
      {123456.789, "123456.789"}, {-2.5e-3, "-0.0025"}, {1.8446744073709552e19, "18446744073709552000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace brindlewick
