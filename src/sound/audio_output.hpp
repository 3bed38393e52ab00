#pragma once
// The audio player: an output stream on the system's default output device (falling back to
// the device's other formats, then to every other output device) and playback queues attached
// to it. The output's own thread takes the samples from the queues, and with them reads and
// decodes the sources; while nothing is queued it plays silence.

#include <chrono>
#include <memory>
#include <string>

#include "shell/result.hpp"
#include "sound/decoded_source.hpp"

namespace brindlewick::sound {

struct Mixer;
struct QueueState;

// A reference to an output stream that does not keep it alive.
class StreamHandle {
 public:
  explicit StreamHandle(std::weak_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

 private:
  friend class PlaybackQueue;
  std::weak_ptr<Mixer> mixer_;
};

class OutputStream {
 public:
  // Opens and starts the stream; the error is the text that follows "Failed to get audio
  // output: " ("NoDevice" when the system has no default output device).
  static shell::Result<OutputStream> open_default();

  OutputStream(OutputStream&& other) noexcept;
  OutputStream& operator=(OutputStream&&) = delete;
  OutputStream(const OutputStream&) = delete;
  ~OutputStream();  // plays what the device still holds, then stops and closes the stream

  StreamHandle handle() const { return StreamHandle(mixer_); }
  // Stop at once on release, without playing what the device still holds.
  void discard_pending() noexcept { discard_pending_ = true; }

 private:
  OutputStream(std::shared_ptr<Mixer> mixer, void* stream);
  std::shared_ptr<Mixer> mixer_;
  void* stream_ = nullptr;  // PaStream
  bool discard_pending_ = false;
};

class PlaybackQueue {
 public:
  enum class WaitOutcome { Ended, OutputStopped, TimedOut };

  // Attaches an empty queue (volume 1.0, speed 1.0) to the stream's output; the error's text is
  // "NoDevice" when the stream no longer exists.
  static shell::Result<PlaybackQueue> create(const StreamHandle& handle);

  PlaybackQueue(PlaybackQueue&&) noexcept = default;
  PlaybackQueue& operator=(PlaybackQueue&&) = delete;
  PlaybackQueue(const PlaybackQueue&) = delete;
  ~PlaybackQueue();  // detaches from the output; what is still queued is released

  // From now on the output owns the source and releases it once its sound has ended.
  void append(DecodedSource source);
  // Blocks until every appended sound has yielded its last sample to the output, the output
  // stream has stopped by itself, or `bound` has passed.
  WaitOutcome wait_until_end(std::chrono::nanoseconds bound);

 private:
  PlaybackQueue(std::shared_ptr<Mixer> mixer, std::shared_ptr<QueueState> state);
  std::shared_ptr<Mixer> mixer_;
  std::shared_ptr<QueueState> state_;
};

}  // namespace brindlewick::sound
