#include "services/single_instance/report_reader.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "services/single_instance/instance_socket.hpp"
#include "services/single_instance/report.hpp"

namespace shell::single_instance {

ReportReader::ReportReader(int listen_fd, int stop_fd, ReportLimits limits)
    : listen_fd_(listen_fd), stop_fd_(stop_fd), limits_(limits) {}

ReportReader::Progress ReportReader::read_available(Peer& peer) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(peer.fd.get(), buffer, sizeof(buffer));
    if (n == 0) {
      if (auto launch = decode_report(peer.bytes)) complete_.push_back(std::move(*launch));
      return Progress::Done;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::More : Progress::Done;
    }
    if (peer.bytes.size() + static_cast<size_t>(n) > limits_.max_bytes) return Progress::Done;
    peer.bytes.append(buffer, static_cast<size_t>(n));
  }
}

void ReportReader::give_up(Peer& peer) { (void)read_available(peer); }

void ReportReader::accept_waiting() {
  // A bounded number per round, so that a flood of connections cannot starve the reading.
  for (size_t round = 0; round < limits_.max_connections; ++round) {
    UniqueFd fd(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none waiting (or out of descriptors: the rest wait in the backlog)
    }
    if (!peer_is_same_user(fd.get())) continue;  // closed unread
    Peer peer{std::move(fd), {}, std::chrono::steady_clock::now() + limits_.time_bound};
    // A later process writes its report right after connecting: mostly it is all there.
    if (read_available(peer) == Progress::Done) continue;
    if (peers_.size() >= limits_.max_connections) {
      give_up(peers_.front());
      peers_.erase(peers_.begin());
    }
    peers_.push_back(std::move(peer));
  }
}

std::optional<SecondLaunch> ReportReader::next() {
  std::vector<pollfd> fds;
  for (;;) {
    if (!complete_.empty()) {
      SecondLaunch launch = std::move(complete_.front());
      complete_.pop_front();
      return launch;
    }

    const auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    if (!peers_.empty()) {
      auto earliest = std::min_element(peers_.begin(), peers_.end(),
                                       [](const Peer& a, const Peer& b) { return a.deadline < b.deadline; })->deadline;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
      timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    fds.clear();
    fds.push_back({stop_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Peer& peer : peers_) fds.push_back({peer.fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (fds[0].revents != 0) return std::nullopt;
    if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) return std::nullopt;

    // What has arrived is read before any time bound is looked at.
    std::vector<Peer> still;
    still.reserve(peers_.size());
    for (size_t i = 0; i < peers_.size(); ++i) {
      Peer& peer = peers_[i];
      if (fds[i + 2].revents != 0 && read_available(peer) == Progress::Done) continue;
      still.push_back(std::move(peer));
    }
    peers_ = std::move(still);

    if ((fds[1].revents & POLLIN) != 0) accept_waiting();

    const auto after = std::chrono::steady_clock::now();
    std::erase_if(peers_, [&](Peer& peer) {
      if (peer.deadline > after) return false;
      give_up(peer);
      return true;
    });
  }
}

}  // namespace shell::single_instance
