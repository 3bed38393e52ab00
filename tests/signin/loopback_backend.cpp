#include "loopback_backend.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace brindlewick::signin::fixture {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One accepted connection, plain or TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Stream() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  long read(char* buffer, std::size_t size) {
    if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return ::read(fd_, buffer, size);
  }
  bool write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      long n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                    : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

bool read_request(Stream& stream, ReceivedRequest& request) {
  std::string data;
  char buffer[16384];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::string head = data.substr(0, head_end);
  std::string rest = data.substr(head_end + 4);

  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  auto first = request_line.find(' '), second = request_line.rfind(' ');
  request.method = request_line.substr(0, first);
  request.target = request_line.substr(first + 1, second - first - 1);
  std::size_t length = 0;
  while (line_end != std::string::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (lower(name) == "content-length") length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  while (rest.size() < length) {
    long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) return false;
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  request.body = rest.substr(0, length);
  return true;
}

std::string render(const Reply& reply) {
  if (!reply.raw.empty()) return reply.raw;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& line : reply.headers) out += line + "\r\n";
  out += "content-length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "connection: close\r\n\r\n";
  out += reply.body;
  return out;
}

}  // namespace

std::vector<std::string> ReceivedRequest::header(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) values.push_back(v);
  return values;
}

struct TlsIdentity::Keys {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  ~Keys() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

TlsIdentity::TlsIdentity() : keys_(std::make_unique<Keys>()) {
  keys_->key = EVP_EC_gen("P-256");
  X509* cert = keys_->certificate = X509_new();
  if (!keys_->key || !cert) throw std::runtime_error("cannot make a test key");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, keys_->key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("loopback test backend"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, keys_->key, EVP_sha256());

  char path[] = "/tmp/signin-test-ca-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot write the test certificate");
  FILE* file = fdopen(fd, "w");
  PEM_write_X509(file, cert);
  std::fclose(file);
  certificate_file_ = path;
}

TlsIdentity::~TlsIdentity() { std::remove(certificate_file_.c_str()); }

struct LoopbackBackend::TlsContext {
  SSL_CTX* ctx = nullptr;
  ~TlsContext() { SSL_CTX_free(ctx); }
};

LoopbackBackend::LoopbackBackend(Handler handler, const TlsIdentity* tls)
    : handler_(std::move(handler)), tls_(tls) {
  if (tls_) {
    tls_context_ = std::make_unique<TlsContext>();
    tls_context_->ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(tls_context_->ctx, tls_->keys_->certificate);
    SSL_CTX_use_PrivateKey(tls_context_->ctx, tls_->keys_->key);
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackBackend::~LoopbackBackend() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::string LoopbackBackend::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackBackend::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackBackend::serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_context_) {
    ssl = SSL_new(tls_context_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // a client that does not trust us hangs up here
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  Stream stream(fd, ssl);
  ReceivedRequest request;
  if (!read_request(stream, request)) return;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  arrived_.notify_all();
  stream.write_all(render(handler_(request)));
}

std::vector<ReceivedRequest> LoopbackBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackBackend::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return requests_.size() >= count; });
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot bind on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace brindlewick::signin::fixture
