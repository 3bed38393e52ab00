// Images as pages make them: raw pixels, encoded files of several formats, files on disk; their
// pixels and size read back; the decompression bound; wrong input as clear errors.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "menu_app.hpp"
#include "shell/services/image.hpp"

namespace {

using menu_test::json;

// A 3 x 2 picture with distinct opaque pixels.
std::vector<uint8_t> sample_rgba() {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 6; ++i) {
    rgba.insert(rgba.end(), {uint8_t(40 * i), uint8_t(255 - 40 * i), uint8_t(17 * i), 255});
  }
  return rgba;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& rgba, int width, int height, const char* format) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                               nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr)) << format;
  if (error) g_error_free(error);
  std::vector<uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

uint32_t crc32(const uint8_t* data, size_t n) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims `width` x `height` pixels: a few hundred bytes that would decode
// into gigabytes.
std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height) {
  auto png = encode(sample_rgba(), 3, 2, "png");
  // IHDR: length (4) "IHDR" (4) width (4) height (4) ... after the 8-byte signature.
  auto put = [&](size_t at, uint32_t v) {
    png[at] = uint8_t(v >> 24), png[at + 1] = uint8_t(v >> 16), png[at + 2] = uint8_t(v >> 8), png[at + 3] = uint8_t(v);
  };
  put(16, width);
  put(20, height);
  put(29, crc32(png.data() + 12, 17));
  return png;
}

json bytes_json(const std::vector<uint8_t>& bytes) { return json(bytes); }

TEST(Image, RawPixelsRoundTripThroughRgbaAndSize) {
  menu_test::MenuApp app;
  const auto rgba = sample_rgba();
  const json rid = app.ok("plugin:image|new", {{"rgba", bytes_json(rgba)}, {"width", 3}, {"height", 2}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(app.ok("plugin:image|size", {{"rid", rid}}), json({{"width", 3}, {"height", 2}}));
  EXPECT_EQ(app.ok("plugin:image|rgba", {{"rid", rid}}), bytes_json(rgba));
}

TEST(Image, EncodedFilesDecodeToTheirPixels) {
  menu_test::MenuApp app;
  const auto rgba = sample_rgba();
  struct Case {
    const char* format;
    bool exact;  // lossless
  };
  for (const Case& c : {Case{"png", true}, Case{"ico", true}, Case{"bmp", false}, Case{"jpeg", false}}) {
    SCOPED_TRACE(c.format);
    const auto file = encode(rgba, 3, 2, c.format);
    const json rid = app.ok("plugin:image|from_bytes", {{"bytes", bytes_json(file)}});
    EXPECT_EQ(app.ok("plugin:image|size", {{"rid", rid}}), json({{"width", 3}, {"height", 2}}));
    const json pixels = app.ok("plugin:image|rgba", {{"rid", rid}});
    ASSERT_EQ(pixels.size(), rgba.size());
    if (c.exact) {
      EXPECT_EQ(pixels, bytes_json(rgba));
    }
    for (size_t i = 3; i < rgba.size(); i += 4) EXPECT_EQ(pixels[i], 255);  // opaque, alpha or not in the file
  }
}

TEST(Image, BytesMayComeAsTheCallsBody) {
  menu_test::MenuApp app;
  const auto file = encode(sample_rgba(), 3, 2, "png");
  auto answer = app.backend.invoke_and_wait("main", "plugin:image|from_bytes", shell::InvokeBody(file));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(app.ok("plugin:image|size", {{"rid", answer.value}}), json({{"width", 3}, {"height", 2}}));
}

TEST(Image, FromPathReadsTheFile) {
  menu_test::MenuApp app;
  const std::string path = (std::filesystem::temp_directory_path() / ("menu-test-" + std::to_string(::getpid()) + ".png")).string();
  const auto file = encode(sample_rgba(), 3, 2, "png");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const json rid = app.ok("plugin:image|from_path", {{"path", path}});
  EXPECT_EQ(app.ok("plugin:image|rgba", {{"rid", rid}}), bytes_json(sample_rgba()));
  std::filesystem::remove(path);
  EXPECT_EQ(app.error("plugin:image|from_path", {{"path", path}}),
            "failed to read image file " + path + ": No such file or directory");
  EXPECT_EQ(app.error("plugin:image|from_path", {{"path", "/tmp"}}), "failed to read image file /tmp: not a regular file");
}

TEST(Image, PicturesOverTheBoundAreRefusedBeforeDecoding) {
  menu_test::MenuApp app;
  const std::string limit = std::to_string(shell::kMaxImagePixels);
  EXPECT_EQ(app.error("plugin:image|from_bytes", {{"bytes", bytes_json(png_claiming(100000, 100000))}}),
            "image too large: 100000 x 100000 pixels is more than " + limit + " pixels");
  EXPECT_EQ(app.error("plugin:image|from_bytes", {{"bytes", bytes_json(png_claiming(8193, 4097))}}),
            "image too large: 8193 x 4097 pixels is more than " + limit + " pixels");
  EXPECT_EQ(app.error("plugin:image|new", {{"rgba", json::array()}, {"width", 65536}, {"height", 65536}}),
            "image too large: 65536 x 65536 pixels is more than " + limit + " pixels");
  // At the bound itself the decoder is let through (the rows it lacks come out blank).
  auto at_bound = app.call("plugin:image|from_bytes", {{"bytes", bytes_json(png_claiming(8192, 4096))}});
  if (at_bound.ok) {
    EXPECT_EQ(app.ok("plugin:image|size", {{"rid", at_bound.value}}), json({{"width", 8192}, {"height", 4096}}));
  } else {
    EXPECT_EQ(at_bound.value.get<std::string>().rfind("failed to decode image: ", 0), 0u) << at_bound.value;
  }
}

TEST(Image, WrongInputIsAClearError) {
  menu_test::MenuApp app;
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"byte count", "plugin:image|new", {{"rgba", json::array({1, 2, 3})}, {"width", 1}, {"height", 1}},
       "the RGBA data has 3 bytes, but a 1 x 1 image needs 4"},
      {"byte range", "plugin:image|new", {{"rgba", json::array({1, 2, 3, 256})}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid type: integer `256`, expected a byte (a whole number from 0 to 255)"},
      {"zero width", "plugin:image|new", {{"rgba", json::array()}, {"width", 0}, {"height", 1}},
       "invalid args `width` for command `new`: expected a whole number of pixels, at least 1"},
      {"missing bytes", "plugin:image|from_bytes", json::object(),
       "invalid args `bytes` for command `from_bytes`: command from_bytes missing required key bytes"},
      {"not an image", "plugin:image|from_bytes", {{"bytes", json::array({1, 2, 3, 4, 5, 6, 7, 8})}}, "failed to decode image: "},
      {"no bytes", "plugin:image|from_bytes", {{"bytes", json::array()}}, "failed to decode image: no bytes"},
      {"stale id", "plugin:image|size", {{"rid", 999999}},
       "resource id 999999 is not valid (unknown, closed or of another web view)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = app.error(c.command, c.args);
    EXPECT_EQ(got.substr(0, c.error.size()), c.error);
  }
  // An image id given where a menu is asked for, and the other way round.
  const json image = app.ok("plugin:image|new", {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  const json menu = app.ok("plugin:menu|new", {{"kind", "Menu"}});
  EXPECT_EQ(app.error("plugin:menu|items", {{"rid", image}}),
            "resource id " + image.dump() + " is a image, not a menu");
  EXPECT_EQ(app.error("plugin:image|size", {{"rid", menu["rid"]}}),
            "resource id " + menu["rid"].dump() + " is a menu, not a image");
}

TEST(Image, ClosedImagesAreGone) {
  menu_test::MenuApp app;
  const json rid = app.ok("plugin:image|new", {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  EXPECT_TRUE(app.ok("plugin:resources|close", {{"rid", rid}}).is_null());
  EXPECT_EQ(app.error("plugin:image|rgba", {{"rid", rid}}),
            "resource id " + rid.dump() + " is not valid (unknown, closed or of another web view)");
}

}  // namespace
