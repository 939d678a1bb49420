// The floating widget's settings: its visibility policy, its collapsed form and the
// place it was last moved to.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/shell/placement.hpp"
#include "ostrel/shell/stored_setting.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::shell {

enum class Policy : std::uint8_t {
  Auto,    // the widget yields to the main window
  Always,  // during a recording it stays up in front of the main window too
  Never,   // never shown, no saved flash
};

std::string_view to_text(Policy policy);
json::Value to_json(Policy policy);

inline constexpr std::string_view kWidgetPolicyKey = "widget.policy";
inline constexpr Policy kWidgetPolicyDefault = Policy::Auto;
inline constexpr std::string_view kWidgetCollapsedKey = "widget.collapsed";
inline constexpr bool kWidgetCollapsedDefault = false;
// [x, y] of the window's top-left corner, physical pixels; nothing by default.
inline constexpr std::string_view kWidgetPositionKey = "widget.position";

Policy widget_policy(const StoredValue& stored);
bool widget_collapsed(const StoredValue& stored);
std::optional<Point> widget_position(const StoredValue& stored);
// The value stored after a move.
json::Value position_json(Point position);

}  // namespace ostrel::shell

namespace ostrel::json {
// Exactly "auto", "always" or "never".
template <>
struct Decode<shell::Policy> {
  static std::expected<shell::Policy, Error> read(const Value& v);
};
}  // namespace ostrel::json
