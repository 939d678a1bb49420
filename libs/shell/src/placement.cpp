/*
 * Picks the top-left point for a window from the monitor layout and an optional remembered point.
 * A remembered point is kept when the whole window fits on one monitor, pulled inside when only
 * its corner lies on one, and otherwise replaced by a place near the bottom-right corner of the
 * first monitor. Sums are done in 64 bits and narrowed only at the end.
 */
#include "ostrel/shell/placement.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::shell {
namespace {

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool holds_window(const MonitorRect& m, Point p, std::int64_t w, std::int64_t h) {
  return p.x >= m.x && p.y >= m.y && std::int64_t{p.x} + w <= std::int64_t{m.x} + m.w &&
         std::int64_t{p.y} + h <= std::int64_t{m.y} + m.h;
}

bool holds_corner(const MonitorRect& m, Point p) {
  return m.x <= p.x && std::int64_t{p.x} < std::int64_t{m.x} + m.w && m.y <= p.y &&
         std::int64_t{p.y} < std::int64_t{m.y} + m.h;
}

}  // namespace

Point place_on_monitors(std::span<const MonitorRect> monitors, std::optional<Point> stored, Size size) {
  const std::int64_t w = size.w;
  const std::int64_t h = size.h;
  if (monitors.empty()) return stored.value_or(Point{kCornerMargin, kCornerMargin});
  if (stored) {
    const Point p = *stored;
    if (std::any_of(monitors.begin(), monitors.end(), [&](const auto& m) { return holds_window(m, p, w, h); }))
      return p;
    auto corner = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return holds_corner(m, p); });
    if (corner != monitors.end()) {
      const MonitorRect& m = *corner;
      // The min pulls the far edge in, and the outer max wins when the window is larger than the
      // monitor: width 2000 on a 1920 monitor at 0 gives -80, then 0.
      return {saturate(std::max<std::int64_t>(m.x, std::min<std::int64_t>(p.x, std::int64_t{m.x} + m.w - w))),
              saturate(std::max<std::int64_t>(m.y, std::min<std::int64_t>(p.y, std::int64_t{m.y} + m.h - h)))};
    }
  }
  const MonitorRect& first = monitors.front();
  return {saturate(std::int64_t{first.x} + first.w - w - kCornerMargin),
          saturate(std::int64_t{first.y} + first.h - h - kCornerMargin)};
}

}  // namespace ostrel::shell
