// `start_oauth_flow`: the first leg of the authorization-code flow, in the default browser.

#include <unistd.h>

#include <cstdio>

#include "signin/signin.hpp"
#include "signin/url_opener.hpp"

namespace brindlewick::signin {

namespace {

int system_entropy(void* buffer, std::size_t length) { return getentropy(buffer, length); }

// The values from the page go in as they are: nothing is encoded, trimmed or checked.
std::string authorize_url(const std::string& clerk_host, const std::string& client_id,
                          const std::string& redirect_uri, const std::string& state) {
  return clerk_host + "/oauth/authorize?client_id=" + client_id + "&redirect_uri=" + redirect_uri +
         "&response_type=code&scope=openid%20email%20profile&state=" + state;
}

shell::Task<shell::Result<std::string>> run_oauth_flow(std::string clerk_host, std::string client_id,
                                                       std::string redirect_uri, OAuthLaunch launch) {
  auto state = make_oauth_state(launch.entropy ? launch.entropy : system_entropy);
  if (!state) {
    // No state, no sign-in: the browser stays closed and the page learns why.
    std::fprintf(stderr, "%s\n", state.error().c_str());
    co_return std::move(state).take_error();
  }
  std::string url = authorize_url(clerk_host, client_id, redirect_uri, *state);
  std::string opener = launch.opener.empty() ? find_url_opener() : launch.opener;
  if (auto opened = run_url_opener(opener, url); !opened)
    co_return shell::make_error("Failed to open browser: " + opened.error());
  co_return std::move(state);
}

}  // namespace

shell::Task<shell::Result<std::string>> start_oauth_flow(std::string clerk_host,
                                                         std::string client_id,
                                                         std::string redirect_uri) {
  OAuthLaunch launch;
  return run_oauth_flow(std::move(clerk_host), std::move(client_id), std::move(redirect_uri), std::move(launch));
}

shell::Task<shell::Result<std::string>> start_oauth_flow(std::string clerk_host,
                                                         std::string client_id,
                                                         std::string redirect_uri,
                                                         OAuthLaunch launch) {
  return run_oauth_flow(std::move(clerk_host), std::move(client_id), std::move(redirect_uri), std::move(launch));
}

}  // namespace brindlewick::signin
