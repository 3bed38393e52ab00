#pragma once
// The process's one PortAudio session: initialised once, on first use, from whichever thread
// gets there first, and kept for the rest of the run. PortAudio's calls are not thread-safe,
// so every call into it outside the stream callbacks holds `lock()`.

#include <mutex>

namespace brindlewick::sound {

class AudioHost {
 public:
  static AudioHost& instance();

  // 0 when PortAudio is ready, its error code otherwise.
  int init_error() const noexcept { return init_error_; }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

 private:
  AudioHost();
  std::mutex mutex_;
  int init_error_ = 0;
};

}  // namespace brindlewick::sound
