#include "sound/sample_converter.hpp"

#include <utility>

namespace brindlewick::sound {

namespace {
constexpr std::size_t kBlockFrames = 1024;
}

SampleConverter::SampleConverter(DecodedSource source, int output_channels, double output_rate)
    : source_(std::move(source)),
      source_channels_(source_.channels()),
      output_channels_(output_channels),
      step_(static_cast<double>(source_.sample_rate()) / output_rate),
      block_(kBlockFrames * static_cast<std::size_t>(source_channels_)),
      current_(static_cast<std::size_t>(output_channels)),
      next_(static_cast<std::size_t>(output_channels)) {}

bool SampleConverter::pull(std::vector<float>& frame) {
  if (block_position_ == block_frames_) {
    block_frames_ = source_.read(block_.data(), kBlockFrames);
    block_position_ = 0;
    if (block_frames_ == 0) return false;
  }
  const float* in = block_.data() + block_position_ * static_cast<std::size_t>(source_channels_);
  ++block_position_;
  if (source_channels_ == output_channels_) {
    for (int c = 0; c < output_channels_; ++c) frame[c] = in[c];
  } else if (output_channels_ == 1) {
    float sum = 0.0f;
    for (int c = 0; c < source_channels_; ++c) sum += in[c];
    frame[0] = sum / static_cast<float>(source_channels_);
  } else {
    for (int c = 0; c < output_channels_; ++c) frame[c] = in[c % source_channels_];
  }
  return true;
}

std::size_t SampleConverter::mix_into(float* mix, std::size_t frames) {
  if (!started_) {
    started_ = true;
    if (!pull(current_)) ended_ = true;
    else if (!pull(next_)) next_ = current_, last_ = true;
  }
  std::size_t done = 0;
  while (done < frames && !ended_) {
    const auto t = static_cast<float>(fraction_);
    float* out = mix + done * static_cast<std::size_t>(output_channels_);
    for (int c = 0; c < output_channels_; ++c) out[c] += current_[c] + (next_[c] - current_[c]) * t;
    ++done;
    fraction_ += step_;
    while (fraction_ >= 1.0 && !ended_) {
      fraction_ -= 1.0;
      if (last_) {
        ended_ = true;
        break;
      }
      std::swap(current_, next_);
      if (!pull(next_)) next_ = current_, last_ = true;
    }
  }
  return done;
}

}  // namespace brindlewick::sound
