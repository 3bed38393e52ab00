#pragma once
// The updater's settings: {"endpoints": [https URL, ...], "pubkey": Base64 of a minisign
// public-key file}.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/updater/minisign.hpp"
#include "shell/result.hpp"

namespace shell::updater {

struct Settings {
  std::vector<std::string> endpoints;  // in order; may hold placeholders
  std::optional<minisign::PublicKey> pubkey;  // none only when the service has no settings
};

inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Null settings give no endpoints and no key. Failures name "plugins.updater".
Result<Settings> read_settings(const nlohmann::json& settings);

}  // namespace shell::updater
