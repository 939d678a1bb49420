/*
 * Decodes a PNG file into 8-bit RGBA pixels through libpng's simplified API, returning a message
 * when opening, header reading or decoding fails.
 */
#include "ostrel/config/load.hpp"

#include <png.h>

#include <cstdio>
#include <memory>

namespace ostrel::config {

std::expected<Rgba, std::string> decode_png(const std::filesystem::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return std::unexpected("cannot open " + file.string());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, in.get()))
    return std::unexpected(std::string("not a PNG: ") + image.message);
  // Must be set between the two libpng calls: it picks the output layout, and PNG_IMAGE_SIZE below
  // depends on it, with four bytes per pixel.
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected("cannot decode the PNG: " + why);
  }
  return out;
}

}  // namespace ostrel::config
