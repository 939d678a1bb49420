/*
 * Paints a ringed status dot into the bottom-right corner of a tray icon. Starting and recording
 * share one colour, paused has another, and the remaining states leave the icon plain. `tray_icon`
 * draws on a copy, so the base icon can be reused for the next state.
 */
#include "ostrel/shell/status_dot.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::shell {

std::optional<Rgba> dot_colour(RecordingStatus recording) {
  if (recording == SessionState::Starting || recording == SessionState::Recording) return kRecordingDot;
  if (recording == SessionState::Paused) return kPausedDot;
  return std::nullopt;
}

Rgba RgbaImage::at(std::uint32_t x, std::uint32_t y) const {
  const auto* p = &pixels[(std::size_t{y} * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool draw_status_dot(RgbaImage& image, Rgba colour) {
  if (!image.well_formed()) return false;
  // Single precision throughout, so every pixel lands where the icon's design puts it.
  const float r = 0.24f * static_cast<float>(std::min(image.width, image.height));
  // For a 32 by 32 icon, r is 7.68 and the centre 23.32, which leaves one pixel free at the right
  // and bottom.
  const float cx = static_cast<float>(image.width) - r - 1.0f;
  const float cy = static_cast<float>(image.height) - r - 1.0f;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx;
      const float dy = static_cast<float>(y) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Distance is taken from the pixel's centre. The outer 1.5 pixels form the ring, and pixels
      // beyond r keep the icon's own content.
      const Rgba* paint = d <= r - 1.5f ? &colour : d <= r ? &kDotRing : nullptr;
      if (!paint) continue;
      auto* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
      p[0] = paint->r;
      p[1] = paint->g;
      p[2] = paint->b;
      p[3] = 255;
    }
  }
  return true;
}

RgbaImage tray_icon(const RgbaImage& icon, RecordingStatus recording) {
  RgbaImage copy = icon;
  if (auto colour = dot_colour(recording)) draw_status_dot(copy, *colour);
  return copy;
}

}  // namespace ostrel::shell
