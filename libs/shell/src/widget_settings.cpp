/*
 * Reads the widget's stored policy, collapsed flag and position, and turns policy and position
 * back into JSON. One word table serves both directions for the policy, so the written and
 * accepted words can't drift apart. An unreadable position gives no point, while the other two
 * settings have defaults.
 */
#include "ostrel/shell/widget_settings.hpp"

#include "ostrel/base/json_enum.hpp"
#include "ostrel/store/setting_value.hpp"

#include <utility>

namespace ostrel::shell {
namespace {

constexpr json::WordTable<Policy, 3> kPolicyWords{{
    {"auto", Policy::Auto},
    {"always", Policy::Always},
    {"never", Policy::Never},
}};

}  // namespace

std::string_view to_text(Policy policy) {
  for (const auto& [word, value] : kPolicyWords)
    if (value == policy) return word;
  return "auto";
}

json::Value to_json(Policy policy) { return std::string(to_text(policy)); }

Policy widget_policy(const StoredValue& stored) { return read_setting_or<Policy>(stored, kWidgetPolicyDefault); }

bool widget_collapsed(const StoredValue& stored) { return read_setting_or<bool>(stored, kWidgetCollapsedDefault); }

std::optional<Point> widget_position(const StoredValue& stored) {
  // The position is a pair of numbers, the same shape that `position_json` writes, so the two must
  // change together.
  auto pair = read_setting<std::pair<std::int32_t, std::int32_t>>(stored);
  if (!pair) return std::nullopt;
  return Point{pair->first, pair->second};
}

json::Value position_json(Point position) { return store::setting_json(std::pair{position.x, position.y}); }

}  // namespace ostrel::shell

namespace ostrel::json {

std::expected<shell::Policy, Error> Decode<shell::Policy>::read(const Value& v) {
  return read_word(v, shell::kPolicyWords);
}

}  // namespace ostrel::json
