#include "sound/playback_task.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "sound/audio_output.hpp"

namespace brindlewick::sound {

namespace {

// Beyond the sound's own length, the time that an output may take to start and to drain.
constexpr std::chrono::seconds kEndMargin{2};
// The wait for a sound whose length the format does not tell.
constexpr std::chrono::minutes kUnknownLengthBound{10};

void write_line(std::FILE* stream, const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// A device lost while playing stops taking samples, so the end would never come: the wait
// ends at the sound's length plus a margin at the latest.
std::chrono::nanoseconds end_wait_bound(const DecodedSource& source) {
  const auto frames = source.frames();
  if (!frames) return kUnknownLengthBound;
  const auto length = std::chrono::duration<double>(static_cast<double>(*frames) / source.sample_rate());
  return std::chrono::duration_cast<std::chrono::nanoseconds>(length) + kEndMargin;
}

}  // namespace

void play_to_end(DecodedSource source) {
  auto stream = OutputStream::open_default();
  if (!stream) {
    write_line(stderr, "Failed to get audio output: " + stream.error());
    return;
  }
  auto queue = PlaybackQueue::create(stream->handle());
  if (!queue) {
    write_line(stderr, "Failed to create sink: " + queue.error());
    return;
  }
  const auto bound = end_wait_bound(source);
  queue->append(std::move(source));
  if (queue->wait_until_end(bound) == PlaybackQueue::WaitOutcome::Ended) {
    write_line(stdout, "Playback completed successfully");
  } else {
    write_line(stderr, "an error occurred on output stream: The requested device is no longer available. "
                       "For example, it has been unplugged.");
    stream->discard_pending();
  }
  // The queue goes first, then the stream (the output device stops).
}

namespace {

shell::Task<> play_on_worker(shell::Runtime& runtime, DecodedSource source) {
  runtime.block_in_place([&] { play_to_end(std::move(source)); });
  co_return;
}

}  // namespace

// A plain function: the coroutine gets its source as a moved named object (see signin.hpp).
shell::Task<> playback_task(shell::Runtime& runtime, DecodedSource source) {
  return play_on_worker(runtime, std::move(source));
}

}  // namespace brindlewick::sound
