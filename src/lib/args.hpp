#pragma once
// Reads a command's arguments from the page's JSON object, key by key, with the shell's
// argument-error texts: "invalid args `key` for command `name`: " followed by the cause.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace brindlewick {

class ArgReader {
 public:
  ArgReader(std::string_view command, const shell::InvokeBody& body) : command_(command), body_(body) {}

  // A member that must be present and hold a JSON string.
  shell::Result<std::string> required_string(std::string_view key) const;
  // Missing or null: absent; else it must be a JSON string.
  shell::Result<std::optional<std::string>> optional_string(std::string_view key) const;
  // Missing or null: absent; else it must be a JSON number, taken as the nearest double.
  shell::Result<std::optional<double>> optional_number(std::string_view key) const;

 private:
  // The member `key`; nullptr when it is missing (or the arguments are not an object).
  // Fails for a bytes payload, which carries no keys at all.
  shell::Result<const nlohmann::json*> member(std::string_view key) const;
  shell::Error error(std::string_view key, const std::string& cause) const;
  shell::Error missing(std::string_view key) const;
  shell::Error wrong_type(std::string_view key, const nlohmann::json& found, std::string_view expected) const;

  std::string_view command_;
  const shell::InvokeBody& body_;
};

}  // namespace brindlewick
