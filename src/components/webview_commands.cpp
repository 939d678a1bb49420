// "plugin:webview|...": the application's web views (one per window, labelled as its
// window) and their developer tools behind the debug gate.
#include "components/components.hpp"

#include "debug.hpp"

namespace ostrel::app::components {
namespace {

// The web views of the windows that are open now.
json::Value get_all_webviews(host::App& app) {
  json::Value views = json::Value::array();
  for (const auto& label : open_window_labels(app)) views.push_back({{"label", label}, {"windowLabel", label}});
  return views;
}

// The tools open only where the debug gate lets them, in the window named (the
// caller's when none is).
CommandResult<void> toggle_devtools(const debug::DebugState& state, host::App& app, const std::string& caller,
                                    const std::optional<std::string>& label) {
  const std::string& target = label.value_or(caller);
  host::Window* window = app.window(target);
  if (!window) return std::unexpected(CommandError{"window_label", no_window(target)});
  if (auto allowed = debug::may_open_devtools(state, target); !allowed) return allowed;
  window->open_devtools();
  return {};
}

}  // namespace

void register_webview(CommandTable& table) {
  table.sync("plugin:webview|get_all_webviews", bind(get_all_webviews, app_handle));
  table.sync("plugin:webview|internal_toggle_devtools",
             bind(toggle_devtools, state<debug::DebugState>, app_handle, window_label, opt<std::string>("label")));
  for (auto command : {"plugin:webview|webview_position", "plugin:webview|webview_size"})
    register_unavailable(table, command, "window geometry layer");
}

}  // namespace ostrel::app::components
