#include "runtime/wake_flag.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace shell::detail {

namespace {

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) noexcept {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

void WakeFlag::raise() noexcept {
  if (raised_.exchange(1, std::memory_order_release) == 0) futex(&raised_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

bool WakeFlag::wait(const std::chrono::milliseconds* timeout) noexcept {
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    if (raised_.exchange(0, std::memory_order_acquire) == 1) return true;
    if (!timeout) {
      futex(&raised_, FUTEX_WAIT_PRIVATE, 0, nullptr);
      continue;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec relative{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    futex(&raised_, FUTEX_WAIT_PRIVATE, 0, &relative);
  }
}

}  // namespace shell::detail
