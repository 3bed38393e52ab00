#pragma once
// An HTTP client whose requests suspend the awaiting task instead of blocking its worker.
//
//   shell::HttpClient http;                        // one I/O thread for every transfer
//   shell::HttpOutcome outcome = co_await http.post({url, {"accept: */*"}, body});
//   shell::HttpOutcome page = co_await http.get({url, {"accept: application/json"}});
//   if (outcome.ok()) use(outcome.response().status, outcome.response().body);
//
// A finished transfer resumes its task through `Runtime::schedule` on the runtime that awaited
// it. Each request opens a connection of its own and closes it afterwards. A user name or
// password in the URL is taken out of the address and sent as HTTP Basic authorization.
// Only the headers given are sent, besides host, content length and that authorization:
// no user agent, no accepted encodings, no cookies, no "Expect". Redirects are followed up to
// a limit, from an https address only to https ones; TLS trusts the system's certificates;
// proxies come from the environment.
// Destroy the client before the runtimes whose tasks await it.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

class Runtime;

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "name: value", sent as written
  std::string body = {};             // POST only
  long timeout_ms = 0;               // for the whole transfer; 0: none
  std::string proxy = {};            // "scheme://host:port"; empty: from the environment
  // Redirects may lead to https addresses only (a request of an https address never falls
  // back to plain HTTP).
  bool https_redirects_only = false;
  // When set, the body of the final reply is handed over piece by piece on the client's I/O
  // thread instead of being collected in the response (which then has an empty body, and no
  // size bound applies): `on_start` once, with the status and the announced length, before
  // the first piece; `on_piece` for each piece. Returning false from either stops the
  // transfer with a body error. A reply without a body calls neither.
  std::function<bool(long status, std::optional<uint64_t> length)> on_start = {};
  std::function<bool(std::string_view piece)> on_piece = {};
};

struct HttpResponse {
  long status = 0;
  std::string body;  // whole, whatever the status
};

enum class HttpErrorKind {
  builder,   // the URL cannot address an HTTP request
  request,   // no reply head arrived: name resolution, connection, proxy, TLS or protocol failure
  redirect,  // more redirects in a row than allowed, or one from https to plain http
  body,      // the head arrived but the body could not be read to its end (or was too large)
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::request;
  // The address concerned, serialized by the URL Standard without user name and password;
  // absent when the text given was no absolute URL.
  std::optional<std::string> url;

  // "builder error", "error sending request", "error following redirect" or
  // "error reading response body", followed by " for url (" + url + ")" when known.
  std::string message() const;
};

class HttpOutcome {
 public:
  HttpOutcome(HttpResponse response) : value_(std::move(response)) {}
  HttpOutcome(HttpError error) : value_(std::move(error)) {}

  bool ok() const noexcept { return value_.index() == 0; }
  HttpResponse& response() { return std::get<0>(value_); }
  const HttpResponse& response() const { return std::get<0>(value_); }
  const HttpError& error() const { return std::get<1>(value_); }

 private:
  std::variant<HttpResponse, HttpError> value_;
};

struct HttpClientOptions {
  // A PEM file of certificates trusted in addition to the system's; empty: none.
  std::string extra_ca_file = {};
  long max_redirects = 10;
  // A longer body fails with `HttpErrorKind::body` instead of filling the memory.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

class HttpClient {
  struct Impl;
  struct Transfer;

 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();  // fails the transfers still in flight, then stops the I/O thread
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  class [[nodiscard]] Awaiter {
   public:
    Awaiter(Awaiter&& other) noexcept;
    Awaiter& operator=(Awaiter&&) = delete;
    ~Awaiter();

    bool await_ready() const noexcept { return outcome_.has_value(); }
    bool await_suspend(std::coroutine_handle<> awaiting);
    HttpOutcome await_resume() { return std::move(*outcome_); }

   private:
    friend class HttpClient;
    explicit Awaiter(Impl& impl);
    Impl* impl_;
    std::unique_ptr<Transfer> transfer_;
    std::optional<HttpOutcome> outcome_;
  };

  using PostAwaiter = Awaiter;

  // POSTs `request.body` to `request.url`. A URL that cannot address an HTTP request fails at
  // once, without suspending.
  Awaiter post(HttpRequest request);
  // GETs `request.url` (`request.body` is not sent); otherwise as `post`.
  Awaiter get(HttpRequest request);

 private:
  Awaiter start(HttpRequest request, bool post);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
