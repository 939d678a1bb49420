/*
 * Turns raw RGBA pixels, encoded bytes or an image file into one tightly packed RGBA form, or
 * gives an error text. A file passes through the byte decoder, whose pixbuf is then copied without
 * row padding. Limits are checked before each costly step: the file's size before reading it, the
 * announced size before decoding, the sides before multiplying them.
 */
#include "ostrel/host/components/image.hpp"

#include "ostrel/base/fs.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include <cstring>

namespace ostrel::host {
namespace {

bool side_in_range(std::int64_t side) { return side > 0 && side <= kMaxImageSide; }

std::string size_refusal(std::int64_t width, std::int64_t height) {
  return fmt::format("image size {}x{} is outside 1x1 to {}x{}", width, height, kMaxImageSide, kMaxImageSide);
}

// Refuses an image whose header announces a size beyond the limit: what is left of it
// is decoded to a single pixel, so nothing of that size is ever allocated.
void check_announced_size(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  if (side_in_range(width) && side_in_range(height)) return;
  *static_cast<bool*>(data) = true;
  gdk_pixbuf_loader_set_size(loader, 1, 1);
}

RgbaImage from_pixbuf(GdkPixbuf* pixbuf) {
  // Both branches give a reference this function owns, so the automatic release leaves the
  // caller's pixbuf alone. An image without alpha becomes opaque; FALSE means no colour is turned
  // transparent.
  g_autoptr(GdkPixbuf) rgba =
      gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  // Rows may be padded: at width 3 only 12 bytes count even if the stride is 16, so rows are
  // copied one at a time.
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(row * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + row * y, pixels + std::size_t(stride) * y, row);
  return image;
}

}  // namespace

std::expected<RgbaImage, std::string> image_from_rgba(std::vector<unsigned char> rgba, std::int64_t width,
                                                      std::int64_t height) {
  // Must come before the multiplication, because a negative side cast to size_t would become huge.
  if (!side_in_range(width) || !side_in_range(height)) return std::unexpected(size_refusal(width, height));
  const auto expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (rgba.size() != expected)
    return std::unexpected(
        fmt::format("{}x{} RGBA pixels take {} bytes, not {}", width, height, expected, rgba.size()));
  RgbaImage image;
  image.rgba = std::move(rgba);
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  return image;
}

std::expected<RgbaImage, std::string> image_from_bytes(std::string_view bytes) {
  if (bytes.size() > kMaxImageFileBytes)
    return std::unexpected(
        fmt::format("an image file of {} bytes is larger than {} bytes", bytes.size(), kMaxImageFileBytes));
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  bool too_large = false;
  // Connected before the first write, since the signal fires while the written header is being
  // parsed.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(check_announced_size), &too_large);
  // Set by at most one call: close gets the pointer only when the write succeeded, as GLib forbids
  // overwriting an error already set.
  g_autoptr(GError) error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
            !too_large;
  // Closing ends a decode that is still running, also after a refusal.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok && !too_large;
  // Tested before the decode result, so that a refused size is not reported as an undecodable
  // image.
  if (too_large) return std::unexpected(fmt::format("image is larger than {}x{}", kMaxImageSide, kMaxImageSide));
  if (!ok || !gdk_pixbuf_loader_get_pixbuf(loader))
    return std::unexpected("not an image that can be decoded: " + std::string(error ? error->message : "no pixels"));
  return from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader));
}

std::expected<RgbaImage, std::string> image_from_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Asked first so that a file already over the limit is not read; image_from_bytes checks again
  // what was actually read.
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(IoError::from(ec).with_context(path.string()).message);
  if (size > kMaxImageFileBytes)
    return std::unexpected(
        fmt::format("{}: an image file of {} bytes is larger than {} bytes", path.string(), size, kMaxImageFileBytes));
  auto bytes = fs::read_file(path);
  if (!bytes) return std::unexpected(bytes.error().with_context(path.string()).message);
  auto image = image_from_bytes(*bytes);
  if (!image) return std::unexpected(path.string() + ": " + image.error());
  return image;
}

}  // namespace ostrel::host
