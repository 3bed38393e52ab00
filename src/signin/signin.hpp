#pragma once
// The sign-in commands, as the command dispatch runs them once it has read their arguments.
//
//   initialize_auth_config   the page's backend URL and redirect URI into `AppState`
//   start_oauth_flow         the sign-in service's authorize page in the default browser
//   handle_auth_callback     the token exchange with the backend, then "auth-success"
//
// Each returns the command's answer: no value (JSON null), a text, or a `TokenData` that the
// dispatch writes with `to_json` (the same text as the "auth-success" payload). An error's
// text rejects the page's call.
//
// These are plain functions that hand their arguments, as moved named objects, to the
// coroutines that do the work: g++ 12 destroys a coroutine's by-value parameter wrongly when
// it was given a temporary or a default, so callers may pass either here.

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "shell/http_client.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "signin/oauth_state.hpp"
#include "signin/records.hpp"

namespace brindlewick::signin {

// The sign-in settings ("backend_url", "redirect_uri"), the `auth_config` field of `AppState`.
using AuthConfig = shell::AsyncMutex<std::unordered_map<std::string, std::string>>;

// Sends an event with a JSON payload to every page.
using EmitEvent =
    std::function<shell::Result<void>(const std::string& event, const std::string& payload_json)>;

// Both settings, replaced under one hold of the lock. Never fails.
shell::Task<void> initialize_auth_config(AuthConfig& config, std::string backend_url,
                                         std::string redirect_uri);

// What the authorization start runs; tests put stand-ins here.
struct OAuthLaunch {
  std::string opener;                          // empty: `find_url_opener()`
  EntropySource entropy = nullptr;             // null: getentropy(3)
};

// Opens "<clerkHost>/oauth/authorize?..." in the default browser and answers the new `state`
// once the opener has ended. Holds its worker (through `block_in_place`) while the opener runs.
// Without `launch`: the desktop's opener and the system's entropy.
shell::Task<shell::Result<std::string>> start_oauth_flow(std::string clerk_host,
                                                         std::string client_id,
                                                         std::string redirect_uri);
shell::Task<shell::Result<std::string>> start_oauth_flow(std::string clerk_host,
                                                         std::string client_id,
                                                         std::string redirect_uri,
                                                         OAuthLaunch launch);

// POSTs the code, the state and the stored redirect URI to "<backend_url>/auth/exchange",
// emits "auth-success" with the token and answers it. Suspends (holding no lock and no
// worker) while the backend answers.
shell::Task<shell::Result<TokenData>> handle_auth_callback(AuthConfig& config,
                                                           shell::HttpClient& http,
                                                           std::string code,
                                                           std::string auth_state,
                                                           EmitEvent emit);

// Settings for the `HttpClient` that `handle_auth_callback` uses: the defaults, plus the
// demo certificate authority in a demo or test build.
shell::HttpClientOptions http_client_options();

}  // namespace brindlewick::signin
