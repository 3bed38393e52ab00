#pragma once
// Serves the connections of later processes all at once: every connection has its own time
// bound, at most a fixed number are read at a time, and a report is handed on as soon as it is
// complete, so that a slow or silent peer never holds up another.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "services/single_instance/unique_fd.hpp"
#include "shell/services/single_instance.hpp"

namespace shell::single_instance {

struct ReportLimits {
  std::size_t max_bytes = SingleInstanceService::kMaxReportBytes;
  std::chrono::milliseconds time_bound{SingleInstanceService::kReportTimeoutMs};
  // Connections being read at once; a further one takes the place of the oldest.
  std::size_t max_connections = 64;
};

class ReportReader {
 public:
  // `listen_fd`: the listening socket (non-blocking); `stop_fd` readable ends the reading.
  ReportReader(int listen_fd, int stop_fd, ReportLimits limits = {});

  // Waits for the next complete report, in the order they complete. nullopt: stopped, or the
  // listening socket failed. Connections that give no report (another user's, too large, too
  // slow, not a report) are dropped on the way.
  std::optional<SecondLaunch> next();

 private:
  struct Peer {
    UniqueFd fd;
    std::string bytes;
    std::chrono::steady_clock::time_point deadline;
  };
  enum class Progress { More, Done };

  void accept_waiting();
  // Reads what has arrived; Done once the peer closed (its report queued if it was one) or the
  // connection failed.
  Progress read_available(Peer& peer);
  // A peer whose turn is over: what it has sent so far still counts if it is complete.
  void give_up(Peer& peer);

  int listen_fd_;
  int stop_fd_;
  ReportLimits limits_;
  std::vector<Peer> peers_;  // oldest first
  std::deque<SecondLaunch> complete_;
};

}  // namespace shell::single_instance
