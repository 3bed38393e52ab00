#pragma once
// How an argument error names the JSON value it found: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".

#include <string>

#include <nlohmann/json.hpp>

namespace brindlewick {

std::string describe_json_value(const nlohmann::json& value);

// A number as the error texts write it: the shortest digits that read back as the same
// double, never in exponent form, with ".0" added when no decimal point shows.
std::string float_text(double value);

}  // namespace brindlewick
