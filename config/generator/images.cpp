#include "images.hpp"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "json_input.hpp"

namespace config_gen {
namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

std::vector<uint8_t> read_bytes(const std::filesystem::path& path, const std::string& display_name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(display_name, "cannot be read");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RgbaImage read_png_rgba(const std::filesystem::path& path, const std::string& display_name) {
  const std::vector<uint8_t> bytes = read_bytes(path, display_name);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    throw InputError(display_name, std::string("not a PNG image: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    throw InputError(display_name, "cannot be decoded: " + message);
  }
  return out;
}

std::vector<uint8_t> read_template_png(const std::filesystem::path& path, const std::string& display_name) {
  std::vector<uint8_t> bytes = read_bytes(path, display_name);
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) throw InputError(display_name, "not a PNG file");
  bool ihdr = false, phys = false, srgb = false, gama = false;
  for (size_t pos = 8; pos + 12 <= bytes.size();) {
    const uint32_t length = be32(&bytes[pos]);
    const std::string kind(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
    if (length > bytes.size() - pos - 12) throw InputError(display_name, "chunk " + kind + " runs past the end");
    const uint8_t* data = &bytes[pos + 8];
    if (kind == "IHDR") {
      if (length != 13 || be32(data) != 38 || be32(data + 4) != 38 || data[8] != 8 || data[9] != 6 || data[12] != 0) {
        throw InputError(display_name, "must be 38 x 38 pixels, 8-bit RGBA (colour type 6), not interlaced");
      }
      ihdr = true;
    } else if (kind == "pHYs") {
      phys = length == 9 && be32(data) == 5669 && be32(data + 4) == 5669 && data[8] == 1;
      if (!phys) throw InputError(display_name, "its pHYs record must say 5669 pixels per metre (144 dpi)");
    } else if (kind == "sRGB") {
      srgb = true;
    } else if (kind == "gAMA") {
      gama = true;
    }
    pos += 12 + length;
  }
  if (!ihdr) throw InputError(display_name, "has no IHDR record");
  if (!phys || !srgb || !gama) throw InputError(display_name, "needs pHYs, sRGB and gAMA records");
  read_png_rgba(path, display_name);  // it must also decode
  return bytes;
}

}  // namespace config_gen
