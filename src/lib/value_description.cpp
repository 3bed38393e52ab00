#include "lib/value_description.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "lib/quoted_form.hpp"

namespace brindlewick {

namespace {

// Shortest round-trip digits of `value` written out in positional notation.
std::string positional(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // The decimal point stands after `point` digits.
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

std::string float_text(double value) {
  std::string text = positional(value);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::string:
      return "string " + quoted_form(value.get_ref<const std::string&>(), InvalidUtf8::AsReplacement);
    case Type::array:
      return "sequence";
    case Type::binary:
      return "byte array";
    case Type::object:
      return "map";
    case Type::discarded:
      break;
  }
  return "unit value";
}

}  // namespace brindlewick
