#pragma once
// MPEG audio (MP3) decoded by libmpg123 over a buffered reader, quietly: the decoder's own
// messages never reach the standard streams, and a failure is the decoder's reason.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "shell/result.hpp"
#include "sound/buffered_reader.hpp"

namespace brindlewick::sound {

// Whether the stream's first bytes are those of MPEG audio: an ID3v2 tag or a frame header.
bool looks_like_mpeg_audio(std::span<const unsigned char> start) noexcept;

class Mp3Stream {
 public:
  // Opens the stream at the reader's position; the reader must outlive the stream.
  static shell::Result<Mp3Stream> open(BufferedReader& reader);

  Mp3Stream(Mp3Stream&&) noexcept;
  Mp3Stream& operator=(Mp3Stream&&) noexcept;
  ~Mp3Stream();

  int channels() const noexcept { return channels_; }
  int sample_rate() const noexcept { return rate_; }
  std::optional<std::int64_t> frames() const noexcept { return frames_; }
  // Up to `frames` interleaved float frames; fewer only at the end or on damaged data.
  std::size_t read(float* interleaved, std::size_t frames);

 private:
  struct Handle;
  Mp3Stream() = default;
  std::unique_ptr<Handle> handle_;
  int channels_ = 0;
  int rate_ = 0;
  std::optional<std::int64_t> frames_;
};

}  // namespace brindlewick::sound
