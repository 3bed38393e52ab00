// Payloads of "deep-link://new-url" as the relay reads them: any bytes must give either no
// delivery or links whose events are well-formed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/deep_link_relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto links = brindlewick::read_opened_urls(payload);
  if (!links) return 0;
  // Something was delivered, so the payload was a JSON array with one URL per link.
  const auto value = nlohmann::json::parse(payload, nullptr, false);
  if (!value.is_array() || value.size() != links->size()) std::abort();
  for (const auto& link : *links) {
    if (link.path.empty() || link.path[0] != '/') std::abort();
    if (link.auth) {
      const auto auth = nlohmann::json::parse(brindlewick::deep_link_auth_json(*link.auth), nullptr, false);
      if (!auth.is_object() || auth.size() != 2 || auth["code"] != link.auth->code || auth["state"] != link.auth->state) {
        std::abort();
      }
    }
  }
  return 0;
}
