/*
 * Carries the main window's place and size from the live window to stored JSON and back onto the
 * monitors. bounds_to_save filters what the window reports before to_json writes it; later
 * stored_bounds reads it through the decoder below, and restored_position passes it to
 * place_on_monitors.
 */
#include "ostrel/shell/bounds.hpp"

namespace ostrel::shell {

json::Value Bounds::to_json() const {
  json::Value v = json::Value::object();
  v["x"] = x;
  v["y"] = y;
  v["w"] = w;
  v["h"] = h;
  return v;
}

std::optional<Bounds> stored_bounds(const StoredValue& stored) { return read_setting<Bounds>(stored); }

std::optional<Bounds> bounds_to_save(const MainWindowQueries& main) {
  // A query without an answer counts against saving: unknown visibility is taken as hidden,
  // unknown minimized, maximized or fullscreen as true.
  const bool normal = main.visible.value_or(false) && !main.minimized.value_or(true) &&
                      !main.maximized.value_or(true) && !main.fullscreen.value_or(true);
  if (!normal || !main.outer_position || !main.inner_size) return std::nullopt;
  const auto [w, h] = *main.inner_size;
  // One side below its minimum is enough to save nothing; a size exactly at both minimums is kept.
  if (w < kMinSavedWidth || h < kMinSavedHeight) return std::nullopt;
  return Bounds{main.outer_position->x, main.outer_position->y, w, h};
}

Point restored_position(std::span<const MonitorRect> monitors, const Bounds& bounds) {
  return place_on_monitors(monitors, Point{bounds.x, bounds.y}, Size{bounds.w, bounds.h});
}

}  // namespace ostrel::shell

namespace ostrel::json {

std::expected<shell::Bounds, Error> Decode<shell::Bounds>::read(const Value& v) {
  auto f = Fields::of(v, "Bounds", {"x", "y", "w", "h"});
  if (!f) return std::unexpected(f.error());
  auto x = f->req<std::int32_t>("x");
  if (!x) return std::unexpected(x.error());
  auto y = f->req<std::int32_t>("y");
  if (!y) return std::unexpected(y.error());
  auto w = f->req<std::uint32_t>("w");
  if (!w) return std::unexpected(w.error());
  auto h = f->req<std::uint32_t>("h");
  if (!h) return std::unexpected(h.error());
  return shell::Bounds{*x, *y, *w, *h};
}

}  // namespace ostrel::json
