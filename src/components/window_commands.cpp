// "plugin:window|...": the title bar's and the pages' requests on their window (the
// caller's, or the one a "label" names) over the host's window layer. A close goes
// through the window hook like the window manager's close button, so close-to-tray and
// the quit flow apply.
#include "components/components.hpp"

#include "ostrel/host/window_properties.hpp"

namespace ostrel::app::components {
namespace {

// A request on the window, answered null.
template <class Act>
auto request(Act act) {
  // The handler keeps its own copy of act, because the command table calls it long after request()
  // has returned. A window that named_window can't resolve ends the call with that error, and act
  // is then not run.
  return
      [act](host::App& app, const std::string& caller, const std::optional<std::string>& label) -> CommandResult<void> {
        auto window = named_window(app, caller, label);
        if (!window) return std::unexpected(window.error());
        act(**window);
        return {};
      };
}

// A question about the window, answered with what the layer says.
template <class Ask>
auto query(Ask ask) {
  // The same lookup as in request(), but the answer's type is left to ask: a bool, a number or a
  // ready JSON value all go through json::Value. The query itself has no way to fail once the
  // window is found; a question that can fail needs a handler of its own, as cursor_position has.
  return [ask](host::App& app, const std::string& caller,
               const std::optional<std::string>& label) -> CommandResult<json::Value> {
    auto window = named_window(app, caller, label);
    if (!window) return std::unexpected(window.error());
    return json::Value(ask(**window));
  };
}

// No monitor becomes JSON null, so callers can pass a lookup's result straight on. The name is
// null for every monitor, as no name is read from the host here.
json::Value monitor_json(const std::optional<host::Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", nullptr},
          {"position", point_json({monitor->x, monitor->y})},
          {"size", size_json({monitor->width, monitor->height})},
          {"scaleFactor", monitor->scale}};
}

// The left and top edges belong to a monitor, the right and bottom ones don't. With two 1920 pixel
// wide monitors at x 0 and x 1920, the point x 1920 is on the second only. Where monitors overlap,
// the first in the list wins; a point in a gap gives none.
std::optional<host::Monitor> monitor_at(const std::vector<host::Monitor>& monitors, host::PixelPoint at) {
  for (const auto& m : monitors)
    if (at.x >= m.x && at.x < m.x + m.width && at.y >= m.y && at.y < m.y + m.height) return m;
  return std::nullopt;
}

json::Value available_monitors(host::App& app) {
  json::Value list = json::Value::array();
  for (const auto& monitor : app.monitors()) list.push_back(monitor_json(monitor));
  return list;
}

json::Value primary_monitor(host::App& app) {
  const auto monitors = app.monitors();
  if (monitors.empty()) return nullptr;
  // The index comes from a separate call and may be absent or past the end of the list taken
  // above, so it is checked before use. The first monitor stands in for it.
  const auto index = host::primary_monitor_index();
  return monitor_json(index && *index < monitors.size() ? monitors[*index] : monitors.front());
}

// The monitor under the window's middle.
CommandResult<json::Value> current_monitor(host::App& app, const std::string& caller,
                                           const std::optional<std::string>& label) {
  auto window = named_window(app, caller, label);
  if (!window) return std::unexpected(window.error());
  // The middle is the outer position plus half the outer size. A window at 1800,100 of 400 by 300
  // has its middle at 2000,250, which is on the right one of two 1920 pixel wide monitors although
  // its left edge is on the other. A middle outside every monitor answers null.
  const auto at = (*window)->outer_position();
  const auto size = host::window_properties(**window).outer_size;
  return monitor_json(monitor_at(app.monitors(), {at.x + size.width / 2, at.y + size.height / 2}));
}

// The casts drop the fraction, so x 1919.9 is looked up as 1919 and stays on a monitor that ends
// at 1920.
json::Value monitor_from_point(host::App& app, double x, double y) {
  return monitor_json(monitor_at(app.monitors(), {static_cast<int>(x), static_cast<int>(y)}));
}

CommandResult<json::Value> cursor_position(host::App& app, const std::string& caller,
                                           const std::optional<std::string>& label) {
  auto window = named_window(app, caller, label);
  if (!window) return std::unexpected(window.error());
  // No pointer is an error and not null, so the caller can tell it from a position.
  const auto at = host::cursor_position(**window);
  if (!at) return std::unexpected(CommandError{"no_pointer", "this desktop has no pointer"});
  return point_json(*at);
}

json::Value get_all_windows(host::App& app) {
  json::Value labels = json::Value::array();
  for (const auto& label : open_window_labels(app)) labels.push_back(label);
  return labels;
}

// Each body must take the app, the caller's label and the optional "label" argument in this order,
// since bind supplies them so. Commands that need other arguments are registered on the table
// directly.
template <class F>
void add(CommandTable& table, const char* name, F body) {
  table.sync(std::string("plugin:window|") + name, bind(body, app_handle, window_label, opt<std::string>("label")));
}

}  // namespace

void register_window(CommandTable& table) {
  add(table, "minimize", request([](host::Window& w) { w.minimize(); }));
  // Unminimize, show and set_focus are one and the same request to the host: present().
  add(table, "unminimize", request([](host::Window& w) { w.present(); }));
  add(table, "show", request([](host::Window& w) { w.present(); }));
  add(table, "set_focus", request([](host::Window& w) { w.present(); }));
  add(table, "close", request([](host::Window& w) { w.request_close(); }));
  // The state is read when the command runs, not when it is registered, so each call flips what
  // the window is at that moment.
  for (auto name : {"toggle_maximize", "internal_toggle_maximize"})
    add(table, name, request([](host::Window& w) { w.set_maximized(!w.maximized()); }));
  add(table, "is_maximized", query([](const host::Window& w) { return w.maximized(); }));
  add(table, "is_minimized", query([](const host::Window& w) { return w.minimized(); }));
  add(table, "is_visible", query([](const host::Window& w) { return w.visible(); }));
  add(table, "is_focused", query([](const host::Window& w) { return w.focused(); }));
  add(table, "is_fullscreen", query([](const host::Window& w) { return w.fullscreen(); }));
  add(table, "scale_factor", query([](const host::Window& w) { return w.scale_factor(); }));
  add(table, "inner_size", query([](const host::Window& w) { return size_json(w.inner_size()); }));
  add(table, "outer_position", query([](const host::Window& w) { return point_json(w.outer_position()); }));
  // Each call takes the window's properties afresh and picks one field from them. Size and
  // position come from two sources: inner_size and outer_position from the window itself,
  // outer_size and inner_position from these properties.
  const auto property = [](auto pick) {
    return query([pick](const host::Window& w) { return json::Value(pick(host::window_properties(w))); });
  };
  using Props = host::WindowProperties;
  add(table, "title", property([](const Props& p) { return p.title; }));
  add(table, "is_decorated", property([](const Props& p) { return p.decorated; }));
  add(table, "is_resizable", property([](const Props& p) { return p.resizable; }));
  // GTK maximizes what it may resize, and minimizes every window.
  add(table, "is_maximizable", property([](const Props& p) { return p.resizable; }));
  add(table, "is_minimizable", property([](const Props&) { return true; }));
  add(table, "is_closable", property([](const Props& p) { return p.closable; }));
  add(table, "is_enabled", property([](const Props& p) { return p.enabled; }));
  add(table, "is_always_on_top", property([](const Props& p) { return p.always_on_top; }));
  add(table, "theme", property([](const Props& p) { return std::string(p.dark ? "dark" : "light"); }));
  add(table, "outer_size", property([](const Props& p) { return size_json(p.outer_size); }));
  add(table, "inner_position", property([](const Props& p) { return point_json(p.inner_position); }));
  // These two have the handler's signature themselves and are added without query().
  add(table, "current_monitor", current_monitor);
  add(table, "cursor_position", cursor_position);
  // The monitor questions and the window list concern the whole desktop or application, so they
  // take no label and can't fail for want of a window.
  table.sync("plugin:window|available_monitors", bind(available_monitors, app_handle));
  table.sync("plugin:window|primary_monitor", bind(primary_monitor, app_handle));
  table.sync("plugin:window|monitor_from_point",
             bind(monitor_from_point, app_handle, req<double>("x"), req<double>("y")));
  table.sync("plugin:window|get_all_windows", bind(get_all_windows, app_handle));
  // These names stay registered so that a call gets a definite "unsupported" error naming the
  // command.
  for (auto command : {"activity_name", "scene_identifier"})
    register_refused(table, std::string("plugin:window|") + command,
                     {"unsupported", std::string(command) + " is unsupported on this desktop"});
}

}  // namespace ostrel::app::components
