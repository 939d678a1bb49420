/*
 * Keeps one JSON object on disk, keyed by window label, with no copy in memory between calls.
 * Restoring applies the flags that are true and clears none; remembering reads the whole object
 * back, replaces one window's entry and writes everything again, so the entries of windows that
 * are not open survive.
 */
#include "shell/window_state.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/shell/widget.hpp"

#include <fstream>
#include <sstream>

namespace ostrel::app::shell::window_state {
namespace {

constexpr const char* kFile = ".window-state.json";

std::optional<std::filesystem::path> state_file(host::App& app) {
  if (!app.dirs()) return std::nullopt;
  return app.dirs()->data / kFile;
}

// {"<label>": {"maximized": bool, "fullscreen": bool}}; anything unreadable is nothing.
json::Value load(host::App& app) {
  auto path = state_file(app);
  if (!path) return json::Value::object();
  std::ifstream in(*path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::parse_strict(text.str());
  return value && value->is_object() ? std::move(*value) : json::Value::object();
}

// A missing key or a value of another type counts as false, so `get` is reached only on a boolean.
bool flag(const json::Value& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void restore(host::App& app) {
  // Read once, before a window changes: should maximising bring a state change that rewrites the
  // file, the full-screen flag still comes from this copy.
  const json::Value all = load(app);
  for (const auto& [label, entry] : all.items()) {
    if (label == ostrel::shell::kWidgetWindow || !entry.is_object()) continue;
    host::Window* window = app.window(label);
    if (!window) continue;
    if (flag(entry, "maximized")) window->set_maximized(true);
    if (flag(entry, "fullscreen")) window->set_fullscreen(true);
  }
}

void remember(host::App& app, host::Window& window) {
  if (window.label() == ostrel::shell::kWidgetWindow) return;
  auto path = state_file(app);
  if (!path) return;
  json::Value all = load(app);
  const json::Value entry{{"maximized", window.maximized()}, {"fullscreen", window.fullscreen()}};
  // State changes that touch neither flag, such as tiling, end here without a write.
  if (all.contains(window.label()) && all[window.label()] == entry) return;
  all[window.label()] = entry;
  // Remembered in passing: a failed write keeps the earlier state.
  (void)fs::write_atomic(*path, all.dump());
}

}  // namespace ostrel::app::shell::window_state
