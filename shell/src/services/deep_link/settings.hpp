#pragma once
// The deep-link service's settings: {"desktop": {"schemes": [text, ...]}}.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell::deep_link {

// The schemes in lower case; null settings or no "desktop" member give none.
Result<std::vector<std::string>> read_schemes(const nlohmann::json& settings);

}  // namespace shell::deep_link
