/*
 * Validates the updater's settings JSON into a Settings value, with every failure prefixed by
 * "plugins.updater: ". Each endpoint must parse as a URL with the https scheme, and the pubkey is
 * Base64 text that is decoded and then parsed as a minisign public-key file.
 */
#include "services/updater/settings.hpp"

#include "shell/url.hpp"

namespace shell::updater {
namespace {

Error invalid(const std::string& reason) { return make_error("plugins.updater: " + reason); }

bool is_https(const std::string& endpoint) {
  // Placeholders may stand anywhere but in the scheme, which must be https itself.
  auto url = Url::parse(endpoint);
  return url && url->scheme() == "https";
}

}  // namespace

Result<Settings> read_settings(const nlohmann::json& json) {
  Settings settings;
  // Only null settings leave pubkey unset; any other object without a string pubkey fails below.
  if (json.is_null()) return settings;
  if (!json.is_object()) return invalid("the settings must be an object");

  auto endpoints = json.find("endpoints");
  if (endpoints != json.end() && !endpoints->is_null()) {
    if (!endpoints->is_array()) return invalid("`endpoints` must be a list of URLs");
    for (const auto& entry : *endpoints) {
      if (!entry.is_string()) return invalid("`endpoints` must be a list of URLs");
      std::string endpoint = entry.get<std::string>();
      // Parsing is checked before the scheme, so a non-URL gets its own message rather than the
      // insecure-endpoint one.
      if (!Url::parse(endpoint)) return invalid("`endpoints` holds a text that is no URL: " + endpoint);
      if (!is_https(endpoint)) return invalid(kInsecureEndpoint);
      settings.endpoints.push_back(std::move(endpoint));
    }
  }

  auto pubkey = json.find("pubkey");
  if (pubkey == json.end() || !pubkey->is_string()) return invalid("missing field `pubkey`");
  auto text = minisign::decode_base64(pubkey->get<std::string>());
  if (!text) return invalid("the `pubkey` is not Base64: " + text.error());
  auto key = minisign::parse_public_key(*text);
  if (!key) return invalid("the `pubkey` is not a minisign public key: " + key.error());
  settings.pubkey = *key;
  return settings;
}

}  // namespace shell::updater
