#pragma once
// Reading the arguments of a page's call with the shell's argument error texts:
// "invalid args `key` for command `name`: cause". A missing or null optional key is absent.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell::page_args {

class Args {
 public:
  explicit Args(const Invoke& call) : call_(call) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::optional<double>> optional_number(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // An object member; an error when it is missing or no object.
  Result<const nlohmann::json*> object(std::string_view key) const;
  // A list of texts.
  Result<std::vector<std::string>> strings(std::string_view key) const;

  Error invalid(std::string_view key, std::string cause) const;

 private:
  const nlohmann::json* member(std::string_view key) const;
  Result<const nlohmann::json*> required(std::string_view key) const;

  const Invoke& call_;
};

// "invalid type: <what the value is>, expected <expected>".
std::string wrong_type(const nlohmann::json& value, std::string_view expected);

}  // namespace shell::page_args
