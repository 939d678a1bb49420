// Where a window goes on the connected monitors, in physical pixels: the stored place
// when it is still on a monitor, pulled back inside when it overhangs, else the
// bottom-right corner of the first monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ostrel::shell {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Size&) const = default;
};

struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
};

// Gap to the screen edges of a window placed in a corner.
inline constexpr std::int32_t kCornerMargin = 24;

// `monitors` in the windowing system's order; `size` the window's. No monitor:
// the stored place, or (24, 24) without one. Otherwise the stored place when a monitor
// holds the whole window; clamped into the first monitor holding its top-left corner;
// else 24 pixels from the bottom-right corner of the first monitor. Computed wide, so a
// stored place near the edge of the 32-bit range cannot wrap onto a monitor; the result
// is saturated to it.
Point place_on_monitors(std::span<const MonitorRect> monitors, std::optional<Point> stored, Size size);

}  // namespace ostrel::shell
