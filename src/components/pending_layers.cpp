// The components whose host layers are still being built: each of their commands
// answers "unavailable" naming the missing layer, so the web application can tell
// a missing layer from a call that did nothing.
#include "components/components.hpp"

#include <string>
#include <string_view>

namespace ostrel::app::components {
namespace {

struct PendingComponent {
  std::string_view prefix;
  std::string_view layer;
  std::initializer_list<std::string_view> commands;
};

// "plugin:window|start_dragging" is the host's own; window_commands.cpp has the
// window requests and questions the host's layer answers.
const PendingComponent kPending[] = {
    {"plugin:window|",
     "host window layer",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_maximizable",
      "is_minimizable", "is_resizable", "monitor_from_point", "outer_size", "primary_monitor", "scene_identifier",
      "theme", "title"}},
    {"plugin:notification|",
     "notification sender",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
    {"plugin:opener|", "URL opener", {"open_url"}},
    {"plugin:process|", "restart path", {"restart"}},
    {"plugin:menu|",
     "tray and menu layer",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"plugin:tray|",
     "tray and menu layer",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"plugin:dialog|", "modal file chooser", {"open"}},
};

}  // namespace

void register_pending(CommandTable& table) {
  for (const auto& component : kPending)
    for (auto command : component.commands)
      register_unavailable(table, std::string(component.prefix) + std::string(command), component.layer);
}

}  // namespace ostrel::app::components
