#include "commands/deep_link_relay.hpp"

#include <nlohmann/json.hpp>

#include "commands/labels.hpp"
#include "shell/url.hpp"

namespace brindlewick {
namespace {

OpenedLink opened_link(const shell::Url& url) {
  OpenedLink link;
  const std::optional<std::string_view> query = url.query();

  if (query && !query->empty()) {
    // The last occurrence of a name wins.
    std::optional<std::string> code, state;
    for (auto& [name, value] : shell::parse_form_urlencoded(*query)) {
      if (name == "code") code = std::move(value);
      else if (name == "state") state = std::move(value);
    }
    if (code && state) link.auth = DeepLinkAuth{std::move(*code), std::move(*state)};
  }

  link.path = "/";
  if (auto host = url.host()) link.path += *host;
  link.path += url.path();
  if (query) {
    link.path += '?';
    link.path += *query;
  }
  return link;
}

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::vector<OpenedLink>> read_opened_urls(std::string_view payload) {
  // Plain JSON: no byte-order mark, and after the array only JSON whitespace.
  if (payload.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const nlohmann::json value = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return std::nullopt;

  std::vector<shell::Url> urls;
  urls.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    auto url = shell::Url::parse(element.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(url).value());
  }

  std::vector<OpenedLink> links;
  links.reserve(urls.size());
  for (const auto& url : urls) links.push_back(opened_link(url));
  return links;
}

std::string deep_link_auth_json(const DeepLinkAuth& auth) {
  return "{\"code\":" + json_text(auth.code) + ",\"state\":" + json_text(auth.state) + "}";
}

void handle_opened_urls(const shell::App& app, const shell::Event& event) {
  try {
    auto links = read_opened_urls(event.payload);
    if (!links) return;
    for (const auto& link : *links) {
      if (link.auth) (void)app.emit("deep-link-auth", deep_link_auth_json(*link.auth));
      if (auto main = app.get_window(kMainWindow)) (void)main->emit("navigate-to", json_text(link.path));
    }
  } catch (...) {
    // Running out of memory while relaying drops the delivery; the subscriber stays.
  }
}

}  // namespace brindlewick
