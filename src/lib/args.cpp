#include "lib/args.hpp"

#include "lib/value_description.hpp"

namespace brindlewick {

namespace {
constexpr std::string_view kExpectedString = "a string";
constexpr std::string_view kExpectedNumber = "a JSON number";
}  // namespace

shell::Error ArgReader::error(std::string_view key, const std::string& cause) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += cause;
  return shell::make_error(std::move(text));
}

shell::Error ArgReader::missing(std::string_view key) const {
  return error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

shell::Error ArgReader::wrong_type(std::string_view key, const nlohmann::json& found, std::string_view expected) const {
  return error(key, "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

shell::Result<const nlohmann::json*> ArgReader::member(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&body_);
  if (!json) {
    return error(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
  }
  if (!json->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = json->find(key);
  if (it == json->end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

shell::Result<std::string> ArgReader::required_string(std::string_view key) const {
  auto found = member(key);
  if (!found.ok()) return std::move(found).take_error();
  const nlohmann::json* value = *found;
  if (!value) return missing(key);
  if (!value->is_string()) return wrong_type(key, *value, kExpectedString);
  return value->get<std::string>();
}

shell::Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
  auto found = member(key);
  if (!found.ok()) return std::move(found).take_error();
  const nlohmann::json* value = *found;
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(key, *value, kExpectedString);
  return std::optional<std::string>(value->get<std::string>());
}

shell::Result<std::optional<double>> ArgReader::optional_number(std::string_view key) const {
  auto found = member(key);
  if (!found.ok()) return std::move(found).take_error();
  const nlohmann::json* value = *found;
  if (!value || value->is_null()) return std::optional<double>();
  if (!value->is_number()) return wrong_type(key, *value, kExpectedNumber);
  return std::optional<double>(value->get<double>());
}

}  // namespace brindlewick
