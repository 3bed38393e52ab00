#pragma once
// Images that pages make ("image"): RGBA pixels held as resources of kind "image", which menu
// icon items and menu-bar icons take by resource id.
//
// `new` {rgba, width, height}, `from_bytes` {bytes}, `from_path` {path} -> the image's resource
// id; `rgba` {rid} -> the pixels; `size` {rid} -> {width, height}.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/image.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

// The most pixels (width × height) an image may have: larger ones, whatever their file size,
// are refused before their pixels are decoded (128 MiB of RGBA).
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 25;
// The largest image file `from_path` reads.
inline constexpr uint64_t kMaxImageFileBytes = uint64_t{64} << 20;

// Decodes an image file's bytes (PNG, JPEG, ICO, GIF, BMP, ... as gdk-pixbuf knows them) into
// 8-bit RGBA; refuses more than `max_pixels` pixels.
Result<Image> decode_image(std::span<const uint8_t> bytes, uint64_t max_pixels = kMaxImagePixels);
// Reads and decodes the image file at `path`.
Result<Image> load_image_file(const std::string& path, uint64_t max_pixels = kMaxImagePixels);

class ImageService : public Service {
 public:
  static constexpr std::string_view kName = "image";
  static constexpr std::string_view kKind = "image";
  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
};

}  // namespace shell
