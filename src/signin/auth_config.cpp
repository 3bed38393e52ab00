// `initialize_auth_config`: the sign-in settings that a page hands over at run time.

#include "signin/signin.hpp"

namespace brindlewick::signin {

namespace {

shell::Task<void> store_auth_config(AuthConfig& config, std::string backend_url, std::string redirect_uri) {
  // Both entries under one hold, so a reader never mixes the values of two calls.
  auto settings = co_await config.lock();
  settings->insert_or_assign("backend_url", std::move(backend_url));
  settings->insert_or_assign("redirect_uri", std::move(redirect_uri));
}

}  // namespace

shell::Task<void> initialize_auth_config(AuthConfig& config, std::string backend_url,
                                         std::string redirect_uri) {
  return store_auth_config(config, std::move(backend_url), std::move(redirect_uri));
}

}  // namespace brindlewick::signin
