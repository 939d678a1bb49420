// The coloured dot drawn onto a copy of the tray icon while a recording is active: a
// filled disc in the bottom-right corner with a white ring, without anti-aliasing.
#pragma once

#include "ostrel/shell/session_state.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kRecordingDot{220, 38, 38, 255};
inline constexpr Rgba kPausedDot{245, 158, 11, 255};
inline constexpr Rgba kDotRing{255, 255, 255, 255};

// Red while starting or recording, amber while paused, none otherwise.
std::optional<Rgba> dot_colour(RecordingStatus recording);

// 8-bit RGBA, rows from the top-left, 4 bytes per pixel, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool well_formed() const { return width > 0 && height > 0 && pixels.size() == std::uint64_t{width} * height * 4; }
  Rgba at(std::uint32_t x, std::uint32_t y) const;
};

// False, drawing nothing, when the image is not well formed.
bool draw_status_dot(RgbaImage& image, Rgba colour);

// A copy of the icon, with the dot when the recording is active.
RgbaImage tray_icon(const RgbaImage& icon, RecordingStatus recording);

}  // namespace ostrel::shell
