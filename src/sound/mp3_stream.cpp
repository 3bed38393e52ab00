#include "sound/mp3_stream.hpp"

#include <mpg123.h>
#include <sys/types.h>

#include <utility>

namespace brindlewick::sound {

namespace {

mpg123_ssize_t read_from(void* user, void* destination, size_t count) {
  return static_cast<mpg123_ssize_t>(static_cast<BufferedReader*>(user)->read(destination, count));
}

off_t seek_in(void* user, off_t offset, int whence) {
  auto position = static_cast<BufferedReader*>(user)->seek(offset, whence);
  return position ? static_cast<off_t>(*position) : -1;
}

bool library_ready() {
  static const bool ready = [] {
#if MPG123_API_VERSION < 46
    return mpg123_init() == MPG123_OK;
#else
    return true;
#endif
  }();
  return ready;
}

}  // namespace

struct Mp3Stream::Handle {
  mpg123_handle* decoder = nullptr;
  ~Handle() {
    if (decoder) {
      mpg123_close(decoder);
      mpg123_delete(decoder);
    }
  }
};

bool looks_like_mpeg_audio(std::span<const unsigned char> start) noexcept {
  if (start.size() >= 3 && start[0] == 'I' && start[1] == 'D' && start[2] == '3') return true;
  // A frame header: 11 sync bits, a known version, a layer, a bit rate that is not "bad" and a
  // known sampling rate.
  if (start.size() < 4 || start[0] != 0xFF || (start[1] & 0xE0) != 0xE0) return false;
  const unsigned version = (start[1] >> 3) & 0x3, layer = (start[1] >> 1) & 0x3;
  const unsigned bitrate = start[2] >> 4, rate = (start[2] >> 2) & 0x3;
  return version != 1 && layer != 0 && bitrate != 0xF && rate != 0x3;
}

shell::Result<Mp3Stream> Mp3Stream::open(BufferedReader& reader) {
  if (!library_ready()) return shell::make_error("the MPEG decoder cannot start");
  int status = MPG123_OK;
  Mp3Stream stream;
  stream.handle_ = std::make_unique<Handle>();
  mpg123_handle* mh = stream.handle_->decoder = mpg123_new(nullptr, &status);
  if (mh == nullptr) return shell::make_error(mpg123_plain_strerror(status));
  auto failed = [mh] { return shell::make_error(mpg123_strerror(mh)); };

  if (mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK) return failed();
  // Floats at whatever rate and channel count the stream has.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

  if (mpg123_replace_reader_handle(mh, read_from, seek_in, nullptr) != MPG123_OK) return failed();
  if (mpg123_open_handle(mh, &reader) != MPG123_OK) return failed();
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return failed();
  if (encoding != MPG123_ENC_FLOAT_32) return shell::make_error("the MPEG decoder gives no float samples");
  stream.rate_ = static_cast<int>(rate);
  stream.channels_ = channels;
  if (off_t length = mpg123_length(mh); length >= 0) stream.frames_ = static_cast<std::int64_t>(length);
  return stream;
}

Mp3Stream::Mp3Stream(Mp3Stream&&) noexcept = default;
Mp3Stream& Mp3Stream::operator=(Mp3Stream&&) noexcept = default;
Mp3Stream::~Mp3Stream() = default;

std::size_t Mp3Stream::read(float* interleaved, std::size_t frames) {
  const std::size_t frame_bytes = sizeof(float) * static_cast<std::size_t>(channels_);
  auto* out = reinterpret_cast<unsigned char*>(interleaved);
  std::size_t filled = 0;
  const std::size_t wanted = frames * frame_bytes;
  while (filled < wanted) {
    size_t done = 0;
    const int status = mpg123_read(handle_->decoder, out + filled, wanted - filled, &done);
    filled += done;
    if (status == MPG123_OK || status == MPG123_NEW_FORMAT) {
      if (done == 0 && status == MPG123_OK) break;
      continue;
    }
    break;  // the end, or data the decoder cannot go on with
  }
  return filled / frame_bytes;
}

}  // namespace brindlewick::sound
