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

const PendingComponent kPending[] = {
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
};

}  // namespace

void register_pending(CommandTable& table) {
  for (const auto& component : kPending)
    for (auto command : component.commands)
      register_unavailable(table, std::string(component.prefix) + std::string(command), component.layer);
}

}  // namespace ostrel::app::components
