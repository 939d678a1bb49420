// Points of the page on the X screen, for pressing what a script may not press itself
// (a player's first play needs a user's gesture).
#pragma once

#include "harness.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::e2e {

// The main window's position on the screen, as the window manager placed it.
inline std::optional<std::pair<int, int>> window_origin(const std::map<std::string, std::string>& env) {
  auto id = main_window_id(env);
  if (!id) return std::nullopt;
  auto info = run_tool({"xwininfo", "-id", *id}, env, std::chrono::seconds(5));
  if (!info) return std::nullopt;
  const auto field = [&](const std::string& name) {
    auto at = info->find(name);
    return at == std::string::npos ? -1 : std::atoi(info->c_str() + at + name.size());
  };
  return std::pair{field("Absolute upper-left X: "), field("Absolute upper-left Y: ")};
}

// The screen point `dx` CSS pixels right of the left edge of a reported rectangle, half way down.
inline std::pair<int, int> screen_point(const std::pair<int, int>& origin, const json::Value& rect, double dx) {
  const double scale = rect["devicePixelRatio"].get<double>();
  return {origin.first + static_cast<int>((rect["x"].get<double>() + dx) * scale),
          origin.second + static_cast<int>((rect["y"].get<double>() + rect["height"].get<double>() / 2) * scale)};
}

// Clicks `dx` CSS pixels right of the left edge of a reported rectangle, half way down.
inline bool click_in(const Display& display, const json::Value& rect, double dx) {
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  auto origin = window_origin(env);
  if (!origin) return false;
  const auto [x, y] = screen_point(*origin, rect, dx);
  return run_tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, env)
      .has_value();
}

}  // namespace ostrel::e2e
