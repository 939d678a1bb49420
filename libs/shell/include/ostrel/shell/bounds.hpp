// The main window's remembered geometry under "window.main.bounds": what is stored
// after a move or resize, and where it goes back at start-up.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/shell/main_window.hpp"
#include "ostrel/shell/placement.hpp"
#include "ostrel/shell/stored_setting.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kMainBoundsKey = "window.main.bounds";

// Smaller windows are not remembered.
inline constexpr std::uint32_t kMinSavedWidth = 400;
inline constexpr std::uint32_t kMinSavedHeight = 300;

// Outer position and inner size, physical pixels.
struct Bounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;

  json::Value to_json() const;
  bool operator==(const Bounds&) const = default;
};

// None when the key is missing or its value does not read as Bounds.
std::optional<Bounds> stored_bounds(const StoredValue& stored);

// The geometry to store after a move or resize, or none: the window must be visible,
// neither minimised, maximised nor full screen, and at least 400 x 300 inside.
std::optional<Bounds> bounds_to_save(const MainWindowQueries& main);

// Where the stored window goes at start-up; its size is applied unchanged.
Point restored_position(std::span<const MonitorRect> monitors, const Bounds& bounds);

}  // namespace ostrel::shell

namespace ostrel::json {
// {"x", "y", "w", "h"} (all required, others ignored) or [x, y, w, h].
template <>
struct Decode<shell::Bounds> {
  static std::expected<shell::Bounds, Error> read(const Value& v);
};
}  // namespace ostrel::json
