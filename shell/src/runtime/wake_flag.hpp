#pragma once
// A wake-up flag that one thread sleeps on and others raise, on a Linux futex. (The standard
// library's semaphores of g++ 12 wait with back-off sleeps that cost milliseconds per wake.)

#include <atomic>
#include <chrono>
#include <cstdint>

namespace shell::detail {

class WakeFlag {
 public:
  // Raises the flag and wakes its sleeper, if one sleeps.
  void raise() noexcept;
  // Sleeps until the flag is raised and lowers it again; false when `timeout` (if given) ran out.
  bool wait(const std::chrono::milliseconds* timeout) noexcept;

 private:
  std::atomic<uint32_t> raised_{0};
};

}  // namespace shell::detail
