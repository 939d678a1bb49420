// "plugin:webview|...": the application's web views (one per window, labelled as its
// window) and their developer tools behind the debug gate.
#include "components/components.hpp"

#include "debug.hpp"

#include "ostrel/host/window_properties.hpp"

namespace ostrel::app::components {
namespace {

// The web views of the windows that are open now.
json::Value get_all_webviews(host::App& app) {
  json::Value views = json::Value::array();
  for (const auto& label : open_window_labels(app)) views.push_back({{"label", label}, {"windowLabel", label}});
  return views;
}

// Each window holds one web view, under the window's label. The tools open only where
// the debug gate lets them.
CommandResult<void> toggle_devtools(const debug::DebugState& state, host::App& app, const std::string& caller,
                                    const std::optional<std::string>& label) {
  auto window = named_window(app, caller, label);
  if (!window) return std::unexpected(window.error());
  if (auto allowed = debug::may_open_devtools(state, label.value_or(caller)); !allowed) return allowed;
  (*window)->open_devtools();
  return {};
}

// A web view fills its window's content area: its place and size are that area's.
CommandResult<json::Value> webview_position(host::App& app, const std::string& caller,
                                            const std::optional<std::string>& label) {
  auto window = named_window(app, caller, label);
  if (!window) return std::unexpected(window.error());
  return point_json(host::window_properties(**window).inner_position);
}

CommandResult<json::Value> webview_size(host::App& app, const std::string& caller,
                                        const std::optional<std::string>& label) {
  auto window = named_window(app, caller, label);
  if (!window) return std::unexpected(window.error());
  return size_json((*window)->inner_size());
}

}  // namespace

void register_webview(CommandTable& table) {
  table.sync("plugin:webview|get_all_webviews", bind(get_all_webviews, app_handle));
  table.sync("plugin:webview|internal_toggle_devtools",
             bind(toggle_devtools, state<debug::DebugState>, app_handle, window_label, opt<std::string>("label")));
  table.sync("plugin:webview|webview_position",
             bind(webview_position, app_handle, window_label, opt<std::string>("label")));
  table.sync("plugin:webview|webview_size", bind(webview_size, app_handle, window_label, opt<std::string>("label")));
}

}  // namespace ostrel::app::components
