// Image files decoded with gdk-pixbuf, bounded before any pixels are decoded: the loader names
// the picture's size first, and a picture over the bound stops the decoding there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/services/image.hpp"

namespace shell {

namespace {

struct Bound {
  uint64_t max_pixels = 0;
  bool too_large = false;
  int width = 0, height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* bound = static_cast<Bound*>(data);
  bound->width = width;
  bound->height = height;
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > bound->max_pixels) {
    bound->too_large = true;
    // Size zero makes the loader stop before it allocates the picture's pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

std::string too_large(uint64_t width, uint64_t height, uint64_t max_pixels) {
  return "image too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels is more than " +
         std::to_string(max_pixels) + " pixels";
}

struct LoaderDeleter {
  void operator()(GdkPixbufLoader* loader) const {
    gdk_pixbuf_loader_close(loader, nullptr);  // no-op when closed already
    g_object_unref(loader);
  }
};

}  // namespace

Result<Image> decode_image(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  if (bytes.empty()) return make_error("failed to decode image: no bytes");
  std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(gdk_pixbuf_loader_new());
  Bound bound{max_pixels};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &bound);
  // In small pieces, so that a picture over the bound is stopped right after its header.
  constexpr size_t kPiece = 4096;
  GError* error = nullptr;
  for (size_t at = 0; at < bytes.size() && !bound.too_large; at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    if (!gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, &error)) break;
  }
  // A small file waits in the loader's buffer until it is closed, so the size may come only then.
  if (!error && !bound.too_large) gdk_pixbuf_loader_close(loader.get(), &error);
  if (bound.too_large) {
    if (error) g_error_free(error);
    return make_error(too_large(uint64_t(std::max(bound.width, 0)), uint64_t(std::max(bound.height, 0)), max_pixels));
  }
  if (error) {
    std::string message = "failed to decode image: " + std::string(error->message);
    g_error_free(error);
    return make_error(std::move(message));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) return make_error("failed to decode image: the data is not a complete image");
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return make_error("failed to decode image: unsupported pixel format");
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > max_pixels) {
    return make_error(too_large(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)), max_pixels));
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (channels != (alpha ? 4 : 3)) return make_error("failed to decode image: unsupported pixel format");
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Image image;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.rgba.resize(size_t(width) * size_t(height) * 4);
  uint8_t* out = image.rgba.data();
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x, out += 4) {
      const guint8* p = row + size_t(x) * size_t(channels);
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = alpha ? p[3] : 255;
    }
  }
  return image;
}

Result<Image> load_image_file(const std::string& path, uint64_t max_pixels) {
  const std::string prefix = "failed to read image file " + path + ": ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return make_error(prefix + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return make_error(prefix + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return make_error(prefix + "not a regular file");
  if (uint64_t(info.st_size) > kMaxImageFileBytes) {
    return make_error(prefix + "larger than " + std::to_string(kMaxImageFileBytes) + " bytes");
  }
  std::vector<uint8_t> bytes(size_t(info.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(prefix + std::strerror(errno));
    if (n == 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return decode_image(bytes, max_pixels);
}

}  // namespace shell
