#pragma once
// A small HTTP/1.1 backend on 127.0.0.1 for the token-exchange tests, plain or over TLS with a
// self-signed certificate made when the test starts. Each connection carries one request.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brindlewick::signin::fixture {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;

  // Values of the headers with this name, compared without letter case.
  std::vector<std::string> header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::string> headers;  // "name: value"
  std::string body;
  // When set, these bytes are sent instead of a reply built from the fields above.
  std::string raw;
};

inline Reply reply(int status, std::string body, std::vector<std::string> headers = {}) {
  return Reply{status, std::move(headers), std::move(body), {}};
}
inline Reply raw_reply(std::string bytes) { return Reply{0, {}, {}, std::move(bytes)}; }

// A self-signed certificate for 127.0.0.1 and its key; the certificate is also written to a
// PEM file that a client can be told to trust.
class TlsIdentity {
 public:
  TlsIdentity();
  ~TlsIdentity();
  const std::string& certificate_file() const { return certificate_file_; }

 private:
  friend class LoopbackBackend;
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_file_;
};

class LoopbackBackend {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  explicit LoopbackBackend(Handler handler, const TlsIdentity* tls = nullptr);
  ~LoopbackBackend();

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://..."
  std::string base_url() const;

  std::vector<ReceivedRequest> requests() const;
  // Waits until `count` requests have arrived; false after a generous deadline (a fault: the
  // client never sent them).
  bool wait_for_requests(std::size_t count) const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  const TlsIdentity* tls_;
  struct TlsContext;
  std::unique_ptr<TlsContext> tls_context_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> connections_;
  bool stopping_ = false;
};

// A port on 127.0.0.1 that is bound but never listens, so that connecting is refused.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace brindlewick::signin::fixture
