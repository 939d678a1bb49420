// Images the web application hands to the shell (for icons): packed 8-bit RGBA,
// made from raw pixels or decoded with gdk-pixbuf from the bytes of an image file.
#pragma once

#include "ostrel/host/components/resources.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {

struct RgbaImage : Resource {
  std::vector<unsigned char> rgba;  // width * height * 4 bytes, rows top to bottom
  int width = 0;
  int height = 0;
};

// Beyond these an image is refused before anything is allocated for it.
inline constexpr int kMaxImageSide = 8192;
inline constexpr std::size_t kMaxImageFileBytes = 32u << 20;

// Raw pixels: `rgba` must hold exactly width * height * 4 bytes.
std::expected<RgbaImage, std::string> image_from_rgba(std::vector<unsigned char> rgba, std::int64_t width,
                                                      std::int64_t height);
// The bytes of a PNG, JPEG, ICO, GIF or another format gdk-pixbuf reads.
std::expected<RgbaImage, std::string> image_from_bytes(std::string_view bytes);
// Reads the file, then as image_from_bytes.
std::expected<RgbaImage, std::string> image_from_file(const std::filesystem::path& path);

}  // namespace ostrel::host
