// "plugin:window|...": the title bar's and the pages' requests on their window (the
// caller's, or the one a "label" names) over the host's window layer. A close goes
// through the window hook like the window manager's close button, so close-to-tray and
// the quit flow apply.
#include "components/components.hpp"

namespace ostrel::app::components {
namespace {

std::expected<host::Window*, CommandError> target(host::App& app, const std::string& caller,
                                                  const std::optional<std::string>& label) {
  const std::string& name = label.value_or(caller);
  host::Window* window = app.window(name);
  if (!window) return std::unexpected(CommandError{"window_label", no_window(name)});
  return window;
}

// A request on the window, answered null.
template <class Act>
auto request(Act act) {
  return [act](host::App& app, const std::string& caller,
               const std::optional<std::string>& label) -> CommandResult<void> {
    auto window = target(app, caller, label);
    if (!window) return std::unexpected(window.error());
    act(**window);
    return {};
  };
}

// A question about the window, answered with what the layer says.
template <class Ask>
auto query(Ask ask) {
  return [ask](host::App& app, const std::string& caller,
               const std::optional<std::string>& label) -> CommandResult<json::Value> {
    auto window = target(app, caller, label);
    if (!window) return std::unexpected(window.error());
    return json::Value(ask(**window));
  };
}

template <class F>
void add(CommandTable& table, const char* name, F body) {
  table.sync(std::string("plugin:window|") + name, bind(body, app_handle, window_label, opt<std::string>("label")));
}

}  // namespace

void register_window(CommandTable& table) {
  add(table, "minimize", request([](host::Window& w) { w.minimize(); }));
  add(table, "unminimize", request([](host::Window& w) { w.present(); }));
  add(table, "show", request([](host::Window& w) { w.present(); }));
  add(table, "set_focus", request([](host::Window& w) { w.present(); }));
  add(table, "close", request([](host::Window& w) { w.request_close(); }));
  for (auto name : {"toggle_maximize", "internal_toggle_maximize"})
    add(table, name, request([](host::Window& w) { w.set_maximized(!w.maximized()); }));
  add(table, "is_maximized", query([](const host::Window& w) { return w.maximized(); }));
  add(table, "is_minimized", query([](const host::Window& w) { return w.minimized(); }));
  add(table, "is_visible", query([](const host::Window& w) { return w.visible(); }));
  add(table, "is_focused", query([](const host::Window& w) { return w.focused(); }));
  add(table, "is_fullscreen", query([](const host::Window& w) { return w.fullscreen(); }));
  add(table, "scale_factor", query([](const host::Window& w) { return w.scale_factor(); }));
  add(table, "inner_size", query([](const host::Window& w) {
        const auto size = w.inner_size();
        return json::Value{{"width", size.width}, {"height", size.height}};
      }));
  add(table, "outer_position", query([](const host::Window& w) {
        const auto at = w.outer_position();
        return json::Value{{"x", at.x}, {"y", at.y}};
      }));
}

}  // namespace ostrel::app::components
