// `handle_auth_callback`: the token exchange with the backend that completes a sign-in.

#include "signin/signin.hpp"

namespace brindlewick::signin {

namespace {

struct Settings {
  std::string backend_url;
  std::string redirect_uri;
};

// Copies the two settings and lets go of the lock before anything goes over the network.
shell::Task<shell::Result<Settings>> copy_settings(AuthConfig& config) {
  auto settings = co_await config.lock();
  auto backend = settings->find("backend_url");
  if (backend == settings->end()) co_return shell::make_error("Backend URL not configured");
  auto redirect = settings->find("redirect_uri");
  if (redirect == settings->end()) co_return shell::make_error("Redirect URI not configured");
  co_return Settings{backend->second, redirect->second};
}

shell::Error unreadable_reply() {
  return shell::make_error("Failed to parse token response: error decoding response body");
}

shell::Task<shell::Result<TokenData>> exchange_token(AuthConfig& config, shell::HttpClient& http, std::string code,
                                                    std::string auth_state, EmitEvent emit) {
  auto settings = co_await copy_settings(config);
  if (!settings) co_return std::move(settings).take_error();

  TokenExchangeRequest request{std::move(code), std::move(auth_state),
                               std::move(settings->redirect_uri), "authorization_code"};
  // Filled member by member: g++ 12 mis-compiles nested braced lists inside co_await.
  shell::HttpRequest post;
  post.url = settings->backend_url + "/auth/exchange";
  post.headers.push_back("content-type: application/json");
  post.headers.push_back("accept: */*");
  post.body = to_json(request);
  shell::HttpOutcome outcome = co_await http.post(std::move(post));
  if (!outcome.ok()) {
    if (outcome.error().kind == shell::HttpErrorKind::body) co_return unreadable_reply();
    co_return shell::make_error("Failed to exchange token: " + outcome.error().message());
  }

  // The status is not looked at: the body alone says how the exchange went.
  auto reply = read_token_response(outcome.response().body);
  if (!reply) co_return unreadable_reply();
  if (reply->error) co_return shell::make_error("Token exchange failed: " + *reply->error);
  if (!reply->sign_in_token) co_return shell::make_error("Missing sign_in_token in response");

  TokenData data{std::move(*reply->sign_in_token)};
  if (auto emitted = emit("auth-success", to_json(data)); !emitted)
    co_return std::move(emitted).take_error();
  co_return std::move(data);
}

}  // namespace

shell::Task<shell::Result<TokenData>> handle_auth_callback(AuthConfig& config,
                                                           shell::HttpClient& http,
                                                           std::string code,
                                                           std::string auth_state,
                                                           EmitEvent emit) {
  return exchange_token(config, http, std::move(code), std::move(auth_state), std::move(emit));
}

}  // namespace brindlewick::signin
