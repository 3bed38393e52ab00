#pragma once
// Plays a decoded source in the output's channel count and sample rate: channels are
// duplicated, averaged or picked, and the rate is changed by linear interpolation. Nothing else
// is altered: volume and speed stay 1.0.

#include <cstddef>
#include <vector>

#include "sound/decoded_source.hpp"

namespace brindlewick::sound {

class SampleConverter {
 public:
  SampleConverter(DecodedSource source, int output_channels, double output_rate);

  // Adds up to `frames` converted frames to `mix` (interleaved, output channels). Returns how
  // many it added; fewer than asked means that the source has yielded its last sample.
  std::size_t mix_into(float* mix, std::size_t frames);

 private:
  bool pull(std::vector<float>& frame);  // the next source frame in output channels

  DecodedSource source_;
  int source_channels_;
  int output_channels_;
  double step_;  // source frames per output frame
  std::vector<float> block_;
  std::size_t block_frames_ = 0;
  std::size_t block_position_ = 0;
  std::vector<float> current_, next_;
  double fraction_ = 0.0;
  bool started_ = false;
  bool last_ = false;   // `next_` repeats `current_`: the source has no frame after it
  bool ended_ = false;
};

}  // namespace brindlewick::sound
