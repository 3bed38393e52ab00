#include "lib/command_environment.hpp"

#include "signin/signin.hpp"

namespace brindlewick {

std::shared_ptr<CommandEnvironment> CommandEnvironment::builtin() {
  return std::make_shared<CommandEnvironment>(signin::http_client_options(), sound::resource_dir_of_this_program);
}

shell::HttpClient& CommandEnvironment::http() {
  std::call_once(http_once_, [this] { http_ = std::make_unique<shell::HttpClient>(http_options_); });
  return *http_;
}

}  // namespace brindlewick
