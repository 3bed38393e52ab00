#pragma once
// Reading the arguments of a page's call to the event service, with the shell's argument
// error texts: "invalid args `key` for command `name`: cause".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell::event_service {

class CallArgs {
 public:
  explicit CallArgs(const Invoke& call) : call_(call) {}

  Result<std::string> required_string(std::string_view key) const;
  Result<uint64_t> required_id(std::string_view key) const;
  // A missing or null target is everyone (kind Any).
  Result<EventTarget> target(std::string_view key, bool required) const;
  // The member, or nullptr when it is missing (a bytes payload has none).
  const nlohmann::json* member(std::string_view key) const;

 private:
  Result<const nlohmann::json*> present(std::string_view key) const;
  Error invalid(std::string_view key, std::string cause) const;

  const Invoke& call_;
};

}  // namespace shell::event_service
