#include "services/deep_link/settings.hpp"

namespace shell::deep_link {
namespace {

Error invalid(const std::string& reason) { return make_error("plugins.deep-link: " + reason); }

}  // namespace

Result<std::vector<std::string>> read_schemes(const nlohmann::json& settings) {
  std::vector<std::string> schemes;
  if (settings.is_null()) return schemes;
  if (!settings.is_object()) return invalid("the settings must be an object");
  auto desktop = settings.find("desktop");
  if (desktop == settings.end() || desktop->is_null()) return schemes;
  if (!desktop->is_object()) return invalid("`desktop` must be an object");
  auto list = desktop->find("schemes");
  if (list == desktop->end() || list->is_null()) return schemes;
  if (!list->is_array()) return invalid("`desktop.schemes` must be a list of texts");
  for (const auto& entry : *list) {
    if (!entry.is_string()) return invalid("`desktop.schemes` must be a list of texts");
    std::string scheme = entry.get<std::string>();
    for (char& c : scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme.empty()) return invalid("`desktop.schemes` holds an empty scheme");
    schemes.push_back(std::move(scheme));
  }
  return schemes;
}

}  // namespace shell::deep_link
