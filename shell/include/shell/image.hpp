#pragma once
// RGBA images: owned pixels, or a view of pixels that live in constant data.

#include <cstdint>
#include <span>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct ImageView {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;  // width * height * 4 bytes, row by row from the top
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  ImageView view() const { return ImageView{width, height, rgba}; }
};

// Decodes a PNG file's bytes into 8-bit RGBA pixels.
Result<Image> decode_png(std::span<const uint8_t> png);

}  // namespace shell
