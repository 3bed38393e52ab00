#pragma once
// The audio decoder's source over a buffered reader: recognises WAV, FLAC, Ogg Vorbis and MP3
// from the content (never from a file name) and yields the sound's samples on demand, reading
// and decoding the file as they are taken. It owns the reader, and so the open file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "shell/result.hpp"
#include "sound/buffered_reader.hpp"

namespace brindlewick::sound {

class DecodedSource {
 public:
  // Reads the start of the stream, as much as recognising and preparing it takes. The error is
  // the decoder's text: "Unrecognized format", "No streams", or the decoder's own description
  // of malformed data or of a read error.
  static shell::Result<DecodedSource> open(BufferedReader reader);

  DecodedSource(DecodedSource&&) noexcept;
  DecodedSource& operator=(DecodedSource&&) noexcept;
  ~DecodedSource();

  int channels() const noexcept;
  int sample_rate() const noexcept;
  // The number of frames, when the format tells it.
  std::optional<std::int64_t> frames() const noexcept;

  // Decodes up to `frames` interleaved frames of floats in [-1, 1]; fewer only at the end.
  std::size_t read(float* interleaved, std::size_t frames);

 private:
  struct State;
  explicit DecodedSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brindlewick::sound
