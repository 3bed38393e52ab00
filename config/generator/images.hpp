#pragma once
// The images compiled into the program.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace config_gen {

struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // row by row from the top
};

// Decodes a PNG file into 8-bit RGBA pixels.
RgbaImage read_png_rgba(const std::filesystem::path& path, const std::string& display_name);

// The bytes of the menu-bar template image, after checking that it is a 38 x 38 8-bit RGBA PNG
// with its physical-size (144 dpi), sRGB and gamma records.
std::vector<uint8_t> read_template_png(const std::filesystem::path& path, const std::string& display_name);

std::vector<uint8_t> read_bytes(const std::filesystem::path& path, const std::string& display_name);

}  // namespace config_gen
