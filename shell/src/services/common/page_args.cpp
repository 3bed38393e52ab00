#include "services/common/page_args.hpp"

#include <cmath>
#include <variant>

namespace shell::page_args {

namespace {

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Error Args::invalid(std::string_view key, std::string cause) const {
  return make_error("invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + cause);
}

const nlohmann::json* Args::member(std::string_view key) const {
  const auto* body = std::get_if<nlohmann::json>(&call_.body);
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(key);
  if (it == body->end() || it->is_null()) return nullptr;
  return &*it;
}

Result<const nlohmann::json*> Args::required(std::string_view key) const {
  if (std::holds_alternative<std::vector<uint8_t>>(call_.body)) {
    return invalid(key, "command " + call_.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  const nlohmann::json* value = member(key);
  if (!value) return invalid(key, "command " + call_.command + " missing required key " + std::string(key));
  return value;
}

Result<std::string> Args::string(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::move(value).take_error();
  if (!(*value)->is_string()) return invalid(key, wrong_type(**value, "a string"));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const nlohmann::json* value = member(key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return invalid(key, wrong_type(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<double> Args::number(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::move(value).take_error();
  if (!(*value)->is_number()) return invalid(key, wrong_type(**value, "a number"));
  return (*value)->get<double>();
}

Result<std::optional<double>> Args::optional_number(std::string_view key) const {
  const nlohmann::json* value = member(key);
  if (!value) return std::optional<double>();
  if (!value->is_number()) return invalid(key, wrong_type(*value, "a number"));
  return std::optional<double>(value->get<double>());
}

Result<bool> Args::boolean(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::move(value).take_error();
  if (!(*value)->is_boolean()) return invalid(key, wrong_type(**value, "a boolean"));
  return (*value)->get<bool>();
}

Result<const nlohmann::json*> Args::object(std::string_view key) const {
  auto value = required(key);
  if (!value) return value;
  if (!(*value)->is_object()) return invalid(key, wrong_type(**value, "a map"));
  return value;
}

Result<std::vector<std::string>> Args::strings(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::move(value).take_error();
  if (!(*value)->is_array()) return invalid(key, wrong_type(**value, "a sequence of strings"));
  std::vector<std::string> out;
  for (const auto& item : **value) {
    if (!item.is_string()) return invalid(key, wrong_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace shell::page_args
