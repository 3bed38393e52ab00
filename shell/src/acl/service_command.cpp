#include "shell/acl.hpp"

namespace shell {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";
}  // namespace

std::optional<ServiceCommand> parse_service_command(std::string_view full_command) {
  if (!full_command.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = full_command.substr(kPluginPrefix.size());
  const size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return ServiceCommand{rest, {}};
  std::string_view command = rest.substr(bar + 1);
  command = command.substr(0, command.find('|'));
  return ServiceCommand{rest.substr(0, bar), command};
}

std::string acl_refusal(std::string_view full_command) {
  std::string text = "Command ";
  text += full_command;
  text += " not allowed by ACL";
  return text;
}

std::string_view manifest_service(std::string_view manifest_name) {
  if (manifest_name.starts_with(kCorePrefix)) return manifest_name.substr(kCorePrefix.size());
  return manifest_name;
}

}  // namespace shell
