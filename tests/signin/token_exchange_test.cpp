// The token exchange against backends on 127.0.0.1: what the backend receives, what the page
// is answered and which events go out.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_backend.hpp"
#include "run_task.hpp"
#include "signin/signin.hpp"

namespace brindlewick::signin {
namespace {

using fixture::LoopbackBackend;
using fixture::raw_reply;
using fixture::Reply;
using fixture::reply;
using fixture::ReceivedRequest;

struct Event {
  std::string name, payload;
};

// A runtime, the sign-in settings, a client and the events that the calls emit.
class TokenExchange : public ::testing::Test {
 protected:
  explicit TokenExchange(unsigned workers = 2) : runtime_(workers) {}

  void configure(const std::string& backend_url, const std::string& redirect_uri = "app://callback") {
    fixture::run(runtime_, initialize_auth_config(config_, backend_url, redirect_uri));
  }

  EmitEvent recorder() {
    return [this](const std::string& name, const std::string& payload) -> shell::Result<void> {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
      return {};
    };
  }

  std::future<shell::Result<TokenData>> start_exchange(shell::HttpClient& http, std::string code = "the-code",
                                                       std::string state = "the-state") {
    return fixture::start(runtime_, handle_auth_callback(config_, http, std::move(code), std::move(state), recorder()));
  }

  shell::Result<TokenData> exchange(std::string code = "the-code", std::string state = "the-state") {
    return start_exchange(http_, std::move(code), std::move(state)).get();
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  shell::Runtime runtime_;
  AuthConfig config_;
  shell::HttpClient http_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

std::string error_of(const shell::Result<TokenData>& result) {
  return result.ok() ? "(token " + result->sign_in_token + ")" : result.error();
}

struct ReplyCase {
  const char* name;
  Reply reply;
  std::string answer;  // the token, or the error text
  bool succeeds;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyOfTheBackend : public TokenExchange, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyOfTheBackend, DecidesTheAnswer) {
  const ReplyCase& c = GetParam();
  LoopbackBackend backend([&](const ReceivedRequest&) { return c.reply; });
  configure(backend.base_url());

  auto result = exchange();

  ASSERT_EQ(backend.requests().size(), 1u);
  if (c.succeeds) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->sign_in_token, c.answer);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].name, "auth-success");
    EXPECT_EQ(events()[0].payload, to_json(*result));  // the page's answer, byte for byte
  } else {
    std::string answer = c.answer;
    if (size_t at = answer.find("{url}"); at != std::string::npos) answer.replace(at, 5, backend.base_url() + "/auth/exchange");
    EXPECT_EQ(error_of(result), answer);
    EXPECT_TRUE(events().empty());
  }
}

const std::string unparsable = "Failed to parse token response: error decoding response body";
const std::string json = "content-type: application/json";

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyOfTheBackend,
    ::testing::Values(
        ReplyCase{"ok", reply(200, R"({"sign_in_token":"tok-1"})", {json}), "tok-1", true},
        ReplyCase{"status_400_with_token", reply(400, R"({"sign_in_token":"tok-400"})", {json}), "tok-400", true},
        ReplyCase{"status_500_with_token", reply(500, R"({"sign_in_token":"tok-500"})"), "tok-500", true},
        ReplyCase{"empty_token", reply(200, R"({"sign_in_token":""})", {json}), "", true},
        ReplyCase{"token_with_escapes", reply(200, R"({"sign_in_token":"a\"b\u00e9"})", {json}), "a\"b\xc3\xa9", true},
        ReplyCase{"error_and_token", reply(200, R"({"sign_in_token":"t","error":"code expired"})", {json}),
                  "Token exchange failed: code expired", false},
        ReplyCase{"empty_error", reply(400, R"({"error":""})", {json}), "Token exchange failed: ", false},
        ReplyCase{"empty_object", reply(200, "{}", {json}), "Missing sign_in_token in response", false},
        ReplyCase{"null_fields", reply(200, R"({"sign_in_token":null,"error":null})", {json}),
                  "Missing sign_in_token in response", false},
        ReplyCase{"html", reply(502, "<html><body>Bad Gateway</body></html>", {"content-type: text/html"}),
                  unparsable, false},
        ReplyCase{"empty_body", reply(200, ""), unparsable, false},
        ReplyCase{"json_broken_off", reply(200, R"({"sign_in_token":"t)", {json}), unparsable, false},
        ReplyCase{"connection_lost_in_body",
                  raw_reply("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"sign_in_token\":"),
                  unparsable, false},
        // Replies that are no HTTP at all fail while the request is being sent.
        ReplyCase{"not_http", raw_reply("hello there\r\n\r\n"), "Failed to exchange token: error sending request for url ({url})", false},
        ReplyCase{"bad_status_line", raw_reply("abc\r\n\r\n"), "Failed to exchange token: error sending request for url ({url})", false},
        ReplyCase{"head_cut_off", raw_reply("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"),
                  "Failed to exchange token: error sending request for url ({url})", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(TokenExchange, SendsExactlyTheJsonPostTheBackendExpects) {
  LoopbackBackend backend([](const ReceivedRequest&) { return reply(200, R"({"sign_in_token":"t"})"); });
  configure(backend.base_url(), "brindlewick://auth/callback");

  ASSERT_TRUE(exchange("co\"de\n", "").ok());

  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/auth/exchange");
  EXPECT_EQ(r.body, R"({"code":"co\"de\n","state":"","redirect_uri":"brindlewick://auth/callback",)"
                    R"("grant_type":"authorization_code"})");
  std::vector<std::string> sent;
  for (const auto& [name, value] : r.headers) sent.push_back(name + ": " + value);
  std::string port = std::to_string(backend.port());
  EXPECT_EQ(sent, (std::vector<std::string>{"Host: 127.0.0.1:" + port, "content-type: application/json",
                                            "accept: */*",
                                            "Content-Length: " + std::to_string(r.body.size())}));
}

TEST_F(TokenExchange, SendsTheUserOfTheUrlAsBasicAuthorization) {
  LoopbackBackend backend([](const ReceivedRequest&) { return reply(200, R"({"sign_in_token":"t"})"); });
  configure("http://us%20er:p%40ss@127.0.0.1:" + std::to_string(backend.port()) + "/api");

  ASSERT_TRUE(exchange().ok());

  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/auth/exchange");
  EXPECT_EQ(requests[0].header("authorization"), std::vector<std::string>{"Basic dXMgZXI6cEBzcw=="});  // "us er:p@ss"
}

TEST_F(TokenExchange, JoinsTheBackendUrlAndThePathAsTheyAre) {
  LoopbackBackend backend([](const ReceivedRequest&) { return reply(200, R"({"sign_in_token":"t"})"); });
  configure(backend.base_url() + "/");
  ASSERT_TRUE(exchange().ok());
  configure(backend.base_url() + "/v1?tenant=a");
  ASSERT_TRUE(exchange().ok());

  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "//auth/exchange");
  EXPECT_EQ(requests[1].target, "/v1?tenant=a/auth/exchange");
  EXPECT_TRUE(requests[0].header("authorization").empty());
}

TEST_F(TokenExchange, NeedsBothSettingsAndSendsNothingWithoutThem) {
  EXPECT_EQ(error_of(exchange()), "Backend URL not configured");
  {
    auto settings = config_.try_lock();
    ASSERT_TRUE(settings);
    (**settings)["backend_url"] = "http://127.0.0.1:1";
  }
  EXPECT_EQ(error_of(exchange()), "Redirect URI not configured");
  EXPECT_TRUE(events().empty());
}

TEST_F(TokenExchange, RefusesUrlsThatCannotAddressARequest) {
  fixture::RefusingPort closed;
  std::string port = std::to_string(closed.port());
  struct Case {
    std::string backend_url, error;
  } cases[] = {
      {"", "Failed to exchange token: builder error"},
      {"127.0.0.1:" + port, "Failed to exchange token: builder error"},  // no scheme
      {"localhost:" + port, "Failed to exchange token: builder error for url (localhost:" + port + "/auth/exchange)"},
      {"ftp://127.0.0.1:" + port, "Failed to exchange token: builder error for url (ftp://127.0.0.1:" + port + "/auth/exchange)"},
      {"mailto:backend", "Failed to exchange token: builder error for url (mailto:backend/auth/exchange)"},
      {"file:///srv", "Failed to exchange token: builder error for url (file:///srv/auth/exchange)"},
      // Serialized by the URL Standard, without the credentials, which go in a header.
      {"HTTP://user:secret@127.0.0.1:" + port,
       "Failed to exchange token: error sending request for url (http://127.0.0.1:" + port + "/auth/exchange)"},
      {"http://127.0.0.1:" + port,
       "Failed to exchange token: error sending request for url (http://127.0.0.1:" + port + "/auth/exchange)"},
  };
  for (const auto& c : cases) {
    configure(c.backend_url);
    EXPECT_EQ(error_of(exchange()), c.error) << c.backend_url;
  }
  EXPECT_TRUE(events().empty());
}

// "/auth/exchange" redirects to "/hop/1", which redirects to "/hop/2", ... up to "/hop/<hops>",
// which answers with a token.
Reply hop(const ReceivedRequest& request, uint16_t port, int hops) {
  int at = request.target == "/auth/exchange" ? 0 : std::stoi(request.target.substr(5));
  if (at == hops) return reply(200, R"({"sign_in_token":"after-)" + std::to_string(hops) + R"("})");
  return reply(307, "", {"location: http://127.0.0.1:" + std::to_string(port) + "/hop/" + std::to_string(at + 1)});
}

TEST_F(TokenExchange, FollowsTenRedirectsButNotAnEleventh) {
  std::atomic<uint16_t> port{0};
  std::atomic<int> hops{10};
  LoopbackBackend backend([&](const ReceivedRequest& r) { return hop(r, port, hops); });
  port = backend.port();
  configure(backend.base_url());

  auto followed = exchange();
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->sign_in_token, "after-10");
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests.back().body, requests.front().body);  // a 307 keeps the POST and its body

  hops = 11;
  EXPECT_EQ(error_of(exchange()), "Failed to exchange token: error following redirect for url (http://127.0.0.1:" +
                                      std::to_string(port) + "/hop/10)");
  EXPECT_EQ(backend.requests().size(), 22u);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(TokenExchange, TrustsTheExtraCertificateAuthorityForHttps) {
  fixture::TlsIdentity identity;
  LoopbackBackend backend([](const ReceivedRequest&) { return reply(200, R"({"sign_in_token":"over-tls"})"); },
                          &identity);
  configure(backend.base_url());

  shell::HttpClient trusting({.extra_ca_file = identity.certificate_file()});
  auto trusted = start_exchange(trusting).get();
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted->sign_in_token, "over-tls");

  // Without it the self-signed certificate is refused before any request goes out.
  EXPECT_EQ(error_of(exchange()), "Failed to exchange token: error sending request for url (" +
                                      backend.base_url() + "/auth/exchange)");
  EXPECT_EQ(backend.requests().size(), 1u);
}

// What the page sends over TLS never goes on in clear text: from an https backend only https
// redirects are followed, and a redirect to http fails where it was sent.
TEST_F(TokenExchange, FollowsOnlyHttpsRedirectsFromAnHttpsBackend) {
  fixture::TlsIdentity identity;
  LoopbackBackend plain([](const ReceivedRequest&) { return reply(200, R"({"sign_in_token":"in-clear"})"); });
  std::mutex mutex;
  int status = 307;
  std::string location;
  LoopbackBackend secure(
      [&](const ReceivedRequest& r) {
        std::lock_guard lock(mutex);
        if (r.target == "/kept") return reply(200, R"({"sign_in_token":"kept-on-tls"})");
        if (r.target == "/onward") return reply(307, "", {"location: " + plain.base_url() + "/auth/exchange"});
        return reply(status, "", {"location: " + location});
      },
      &identity);
  configure(secure.base_url());
  shell::HttpClient trusting({.extra_ca_file = identity.certificate_file()});
  const std::string refused = "Failed to exchange token: error following redirect for url (" + secure.base_url();

  struct Case {
    const char* name;
    int status;
    std::string location;
    std::string answer;
  } cases[] = {
      {"307 to http", 307, plain.base_url() + "/auth/exchange", refused + "/auth/exchange)"},
      {"308 to http", 308, plain.base_url() + "/auth/exchange", refused + "/auth/exchange)"},
      {"302 to http", 302, plain.base_url() + "/auth/exchange", refused + "/auth/exchange)"},
      {"https, then http", 307, secure.base_url() + "/onward", refused + "/onward)"},
      {"307 to https", 307, secure.base_url() + "/kept", "(token kept-on-tls)"},
      {"relative", 308, "/kept", "(token kept-on-tls)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      status = c.status;
      location = c.location;
    }
    EXPECT_EQ(error_of(start_exchange(trusting).get()), c.answer);
  }
  EXPECT_TRUE(plain.requests().empty()) << "nothing was sent in clear text";
}

TEST_F(TokenExchange, ReleasesTheSettingsBeforeWaitingForTheBackend) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackBackend backend([&](const ReceivedRequest&) {
    released.wait();
    return reply(200, R"({"sign_in_token":"t"})");
  });
  configure(backend.base_url());

  auto pending = start_exchange(http_);
  ASSERT_TRUE(backend.wait_for_requests(1));
  EXPECT_TRUE(config_.try_lock().has_value());  // free while the request is out
  release.set_value();
  EXPECT_TRUE(pending.get().ok());
}

TEST_F(TokenExchange, KeepsTheTokenOffTheStandardStreams) {
  LoopbackBackend backend([](const ReceivedRequest& r) {
    return r.body.find("\"bad\"") != std::string::npos ? reply(400, R"({"sign_in_token":"secret-token-2","error":"x"})")
                                                        : reply(200, R"({"sign_in_token":"secret-token-1"})");
  });
  configure(backend.base_url());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto good = exchange("good");
  auto bad = exchange("bad");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(good.ok());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(out.find("secret-token"), std::string::npos) << out;
  EXPECT_EQ(err.find("secret-token"), std::string::npos) << err;
}

TEST_F(TokenExchange, RefusesABodyBeyondTheClientsLimit) {
  std::string padded = R"({"sign_in_token":"t","padding":")" + std::string(5000, 'x') + R"("})";
  LoopbackBackend backend([&](const ReceivedRequest&) { return reply(200, padded); });
  configure(backend.base_url());
  shell::HttpClient small({.max_body_bytes = 4096});
  EXPECT_EQ(error_of(start_exchange(small).get()), unparsable);
  shell::HttpClient enough({.max_body_bytes = padded.size()});
  EXPECT_TRUE(start_exchange(enough).get().ok());
}

TEST_F(TokenExchange, AnswersWhenTheClientGoesAwayMidRequest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackBackend backend([&](const ReceivedRequest&) {
    released.wait();
    return reply(200, R"({"sign_in_token":"t"})");
  });
  configure(backend.base_url());

  auto client = std::make_unique<shell::HttpClient>();
  auto pending = start_exchange(*client);
  ASSERT_TRUE(backend.wait_for_requests(1));
  client.reset();
  EXPECT_EQ(error_of(pending.get()),
            "Failed to exchange token: error sending request for url (" + backend.base_url() + "/auth/exchange)");
  EXPECT_TRUE(events().empty());
  release.set_value();
}

TEST_F(TokenExchange, EmitFailureIsTheAnswer) {
  LoopbackBackend backend([](const ReceivedRequest&) { return reply(200, R"({"sign_in_token":"t"})"); });
  configure(backend.base_url());
  auto result = fixture::run(runtime_, handle_auth_callback(config_, http_, "c", "s", [](const std::string&, const std::string&) {
                               return shell::Result<void>(shell::make_error("window shell is gone"));
                             }));
  EXPECT_EQ(error_of(result), "window shell is gone");
}

// The backend answers nobody until every exchange has arrived: this only ends if the waiting
// exchanges hold no worker thread.
class ManyExchanges : public TokenExchange {
 protected:
  ManyExchanges() : TokenExchange(1) {}
};

TEST_F(ManyExchanges, AreAllInFlightAtOnceOnOneWorker) {
  constexpr std::size_t count = 8;
  std::promise<void> all_arrived;
  std::shared_future<void> arrived = all_arrived.get_future().share();
  LoopbackBackend backend([&](const ReceivedRequest& r) {
    arrived.wait();
    std::string code = r.body.substr(9, r.body.find('"', 9) - 9);  // {"code":"<code>",...
    return reply(200, R"({"sign_in_token":"token-for-)" + code + R"("})");
  });
  configure(backend.base_url());

  std::vector<std::future<shell::Result<TokenData>>> pending;
  for (std::size_t i = 0; i < count; ++i) pending.push_back(start_exchange(http_, "c" + std::to_string(i)));
  ASSERT_TRUE(backend.wait_for_requests(count));
  // Another command still gets the worker meanwhile.
  fixture::run(runtime_, initialize_auth_config(config_, backend.base_url(), "app://other"));
  all_arrived.set_value();

  for (std::size_t i = 0; i < count; ++i) {
    auto result = pending[i].get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->sign_in_token, "token-for-c" + std::to_string(i));
  }
  EXPECT_EQ(backend.requests().size(), count);
  auto emitted = events();
  ASSERT_EQ(emitted.size(), count);
  for (const auto& e : emitted) EXPECT_EQ(e.name, "auth-success");
}

TEST_F(TokenExchange, TwoAtOnceGiveTwoRequestsAndTwoEvents) {
  std::promise<void> both_arrived;
  std::shared_future<void> arrived = both_arrived.get_future().share();
  LoopbackBackend backend([&](const ReceivedRequest& r) {
    arrived.wait();
    return reply(200, r.body.find("\"first\"") != std::string::npos ? R"({"sign_in_token":"one"})"
                                                                         : R"({"sign_in_token":"two"})");
  });
  configure(backend.base_url());

  auto first = start_exchange(http_, "first");
  auto second = start_exchange(http_, "second");
  ASSERT_TRUE(backend.wait_for_requests(2));
  both_arrived.set_value();

  EXPECT_EQ(first.get()->sign_in_token, "one");
  EXPECT_EQ(second.get()->sign_in_token, "two");
  std::vector<std::string> payloads;
  for (const auto& e : events()) payloads.push_back(e.payload);
  std::sort(payloads.begin(), payloads.end());
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"sign_in_token":"one"})", R"({"sign_in_token":"two"})"}));
}

}  // namespace
}  // namespace brindlewick::signin
