#include <png.h>

#include <cstring>
#include <memory>

#include "shell/image.hpp"

namespace shell {

Result<Image> decode_png(std::span<const uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return make_error("failed to decode image: " + message);
  }
  image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return make_error("failed to decode image: " + message);
  }
  return out;
}

}  // namespace shell
