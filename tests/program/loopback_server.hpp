#pragma once
// A one-shot HTTP server on 127.0.0.1: answers the first request with a fixed JSON body and
// keeps the request's text.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <future>
#include <string>
#include <thread>

namespace brindlewick::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(std::string reply_body) : reply_(std::move(reply_body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request as received (head and body); waits for it.
  std::string request() { return request_.get_future().get(); }

 private:
  void serve() {
    int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) {
      request_.set_value("");
      return;
    }
    std::string received;
    char buffer[4096];
    for (;;) {
      auto head_end = received.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = received.substr(0, head_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = head.find("content-length: ");
        size_t body = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        if (received.size() >= head_end + 4 + body) break;
      }
      ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    std::string response = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                           std::to_string(reply_.size()) + "\r\nconnection: close\r\n\r\n" + reply_;
    (void)::write(connection, response.data(), response.size());
    ::close(connection);
    request_.set_value(received);
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::promise<std::string> request_;
  std::thread thread_;
};

}  // namespace brindlewick::testing
