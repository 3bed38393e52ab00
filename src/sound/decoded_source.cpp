#include "sound/decoded_source.hpp"

#include <sndfile.h>

#include <cstdio>
#include <limits>
#include <span>
#include <utility>

#include "sound/mp3_stream.hpp"
#include "sound/os_error.hpp"

namespace brindlewick::sound {

struct DecodedSource::State {
  explicit State(BufferedReader r) : reader(std::move(r)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (file) sf_close(file);
  }

  BufferedReader reader;
  SNDFILE* file = nullptr;
  SF_INFO info{};
  std::optional<Mp3Stream> mp3;  // MPEG audio goes to its own, quiet decoder
};

namespace {

BufferedReader& reader_of(void* user) { return *static_cast<BufferedReader*>(user); }

sf_count_t stream_length(void* user) {
  auto total = reader_of(user).size();
  return total ? *total : -1;
}
sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
  auto position = reader_of(user).seek(offset, whence);
  return position ? *position : -1;
}
sf_count_t stream_read(void* destination, sf_count_t count, void* user) {
  if (count <= 0) return 0;
  return static_cast<sf_count_t>(reader_of(user).read(destination, static_cast<std::size_t>(count)));
}
sf_count_t stream_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t stream_tell(void* user) { return reader_of(user).position(); }

// The formats that the program plays; libsndfile knows more, which are refused as unknown.
bool is_played_format(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  const int sub = format & SF_FORMAT_SUBMASK;
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_FLAC:
      return true;
    case SF_FORMAT_OGG:
      return sub == SF_FORMAT_VORBIS;
    case SF_FORMAT_MPEG:
      return sub == SF_FORMAT_MPEG_LAYER_III;
    default:
      return false;
  }
}

}  // namespace

DecodedSource::DecodedSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecodedSource::DecodedSource(DecodedSource&&) noexcept = default;
DecodedSource& DecodedSource::operator=(DecodedSource&&) noexcept = default;
DecodedSource::~DecodedSource() = default;

shell::Result<DecodedSource> DecodedSource::open(BufferedReader reader) {
  auto state = std::make_unique<State>(std::move(reader));
  unsigned char start[4] = {};
  const std::size_t got = state->reader.read(start, sizeof start);
  if (int error = state->reader.last_error(); error != 0) return shell::make_error(os_error_text(error));
  if (!state->reader.seek(0, SEEK_SET)) return shell::make_error(os_error_text(state->reader.last_error()));
  if (looks_like_mpeg_audio(std::span<const unsigned char>(start, got))) {
    auto mp3 = Mp3Stream::open(state->reader);
    if (!mp3) {
      if (int error = state->reader.last_error(); error != 0) return shell::make_error(os_error_text(error));
      return std::move(mp3).take_error();
    }
    state->mp3.emplace(std::move(*mp3));
    if (state->mp3->channels() <= 0 || state->mp3->sample_rate() <= 0) return shell::make_error("No streams");
    return DecodedSource(std::move(state));
  }
  SF_VIRTUAL_IO stream_io{stream_length, stream_seek, stream_read, stream_write, stream_tell};  // copied by libsndfile
  state->file = sf_open_virtual(&stream_io, SFM_READ, &state->info, &state->reader);
  if (!state->file) {
    if (int error = state->reader.last_error(); error != 0) return shell::make_error(os_error_text(error));
    switch (sf_error(nullptr)) {
      case SF_ERR_UNRECOGNISED_FORMAT:
      case SF_ERR_UNSUPPORTED_ENCODING:
        return shell::make_error("Unrecognized format");
      default:
        return shell::make_error(sf_strerror(nullptr));
    }
  }
  if (!is_played_format(state->info.format)) return shell::make_error("Unrecognized format");
  if (state->info.channels <= 0 || state->info.samplerate <= 0) return shell::make_error("No streams");
  return DecodedSource(std::move(state));
}

int DecodedSource::channels() const noexcept { return state_->mp3 ? state_->mp3->channels() : state_->info.channels; }
int DecodedSource::sample_rate() const noexcept {
  return state_->mp3 ? state_->mp3->sample_rate() : state_->info.samplerate;
}

std::optional<std::int64_t> DecodedSource::frames() const noexcept {
  if (state_->mp3) return state_->mp3->frames();
  const sf_count_t frames = state_->info.frames;
  if (frames < 0 || frames == std::numeric_limits<sf_count_t>::max()) return std::nullopt;
  return frames;
}

std::size_t DecodedSource::read(float* interleaved, std::size_t frames) {
  if (state_->mp3) return state_->mp3->read(interleaved, frames);
  sf_count_t n = sf_readf_float(state_->file, interleaved, static_cast<sf_count_t>(frames));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace brindlewick::sound
