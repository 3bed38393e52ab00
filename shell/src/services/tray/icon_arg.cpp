/*
 * Turns the `icon` argument of a tray command into an Image, whichever form it takes: a resource
 * id looked up among the page's resources, a JSON array holding a PNG file, or an object with raw
 * RGBA pixels. Each path checks the side lengths against TrayService::kMaxIconSide before any
 * pixel buffer is built or decoded, and each failure comes back as a Result error describing the
 * argument alone.
 */
#include "services/tray/icon_arg.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "services/common/page_args.hpp"
#include "shell/resources.hpp"
#include "shell/services/tray.hpp"

namespace shell::tray {

namespace {

constexpr std::array<uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Builds the message that all three paths share. For example, 4096 and 16 give "the icon is 4096 x
// 16 pixels, more than " followed by the bound.
std::string too_large(uint64_t width, uint64_t height) {
  return "the icon is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
         std::to_string(TrayService::kMaxIconSide) + " on a side";
}

// Takes uint64_t so that the PNG header's 32-bit sides and the JSON's 64-bit integers both compare
// without truncation.
bool within_bounds(uint64_t width, uint64_t height) {
  return width <= TrayService::kMaxIconSide && height <= TrayService::kMaxIconSide;
}

// Reads four bytes as an unsigned big-endian integer, the byte order of PNG header fields. The
// bytes 0, 0, 1, 0 give 256.
uint32_t big_endian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Fails on the first element that is not an integer from 0 to 255, so 256, -1, 1.5 and "7" are all
// rejected. An empty list gives an empty vector.
Result<std::vector<uint8_t>> read_bytes(const nlohmann::json& list, std::string_view what) {
  std::vector<uint8_t> bytes;
  bytes.reserve(list.size());
  for (const auto& b : list) {
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
      return make_error(std::string(what) + " must be numbers from 0 to 255");
    }
    bytes.push_back(static_cast<uint8_t>(b.get<int64_t>()));
  }
  return bytes;
}

Result<Image> from_png(const nlohmann::json& list) {
  auto bytes = read_bytes(list, "the bytes of a PNG file");
  if (!bytes.ok()) return std::move(bytes).take_error();
  const auto& png = *bytes;
  // The size in the header is checked before anything is decoded: a small file may promise a
  // picture of gigabytes.
  if (png.size() < 24 || std::memcmp(png.data(), kPngSignature.data(), kPngSignature.size()) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
    return make_error("the icon bytes are not a PNG file");
  }
  // In a PNG, the IHDR chunk's type sits at offset 12, with width and height following at 16 and
  // 20. The 24-byte length check above keeps both reads inside the buffer.
  const uint32_t width = big_endian(png.data() + 16), height = big_endian(png.data() + 20);
  if (!within_bounds(width, height)) return make_error(too_large(width, height));
  return decode_png(png);
}

Result<Image> from_rgba(const nlohmann::json& object) {
  const auto width = object.find("width"), height = object.find("height"), rgba = object.find("rgba");
  if (width == object.end() || height == object.end() || rgba == object.end()) {
    return make_error("an icon object needs `rgba`, `width` and `height`");
  }
  if (!width->is_number_integer() || !height->is_number_integer() || width->get<int64_t>() <= 0 ||
      height->get<int64_t>() <= 0) {
    return make_error("the icon's width and height must be positive whole numbers");
  }
  const uint64_t w = width->get<uint64_t>(), h = height->get<uint64_t>();
  if (!within_bounds(w, h)) return make_error(too_large(w, h));
  if (!rgba->is_array()) return make_error(page_args::wrong_type(*rgba, "an array of bytes for `rgba`"));
  // The array must hold exactly four bytes per pixel, so a 2 x 3 icon needs 24.
  if (rgba->size() != w * h * 4) {
    return make_error("the icon's rgba has " + std::to_string(rgba->size()) + " bytes, " + std::to_string(w) + " x " +
                      std::to_string(h) + " pixels need " + std::to_string(w * h * 4));
  }
  auto bytes = read_bytes(*rgba, "the icon's rgba bytes");
  if (!bytes.ok()) return std::move(bytes).take_error();
  return Image{static_cast<uint32_t>(w), static_cast<uint32_t>(h), std::move(bytes).value()};
}

}  // namespace

Result<Image> read_icon(const App& app, std::string_view webview, const nlohmann::json* value) {
  if (!value || value->is_null()) return Image{};
  if (value->is_number()) {
    // read_resource_id looks a key up in a JSON object, so the bare number is wrapped under "icon"
    // for it.
    nlohmann::json wrapped = {{"icon", *value}};
    auto rid = read_resource_id(wrapped, "icon", "icon");
    if (!rid.ok()) return make_error("expected an image's resource id (a positive whole number)");
    auto image = resources(app).get<Image>(webview, *rid, "image");
    if (!image.ok()) return std::move(image).take_error();
    const Image& found = **image;
    // Images taken from resources are held to the same side bound as the inline forms.
    if (!within_bounds(found.width, found.height)) return make_error(too_large(found.width, found.height));
    return found;
  }
  if (value->is_array()) return from_png(*value);
  if (value->is_object()) return from_rgba(*value);
  return make_error(page_args::wrong_type(*value, "an image's resource id, the bytes of a PNG file or {rgba, width, height}"));
}

}  // namespace shell::tray
