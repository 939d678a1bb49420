/*
 * Fills one command table with the shell's components and holds helpers for their handlers.
 * register_commands passes the same table to one register function per component, and each adds
 * its own commands. The helpers find the window a call means, turn pixel values into JSON and look
 * up the process's environment and path. No state is kept here; windows come from the app passed
 * in.
 */
#include "components/components.hpp"

#include <algorithm>
#include <cstdlib>

namespace ostrel::app::components {

void register_refused(CommandTable& table, std::string command, CommandError error) {
  table.sync(std::move(command),
             [error](const Args&, const CommandContext&) -> Outcome { return std::unexpected(Rejection(error)); });
}

std::expected<host::Window*, CommandError> named_window(host::App& app, const std::string& caller,
                                                        const std::optional<std::string>& label) {
  // value_or returns a new string, and binding it to a const reference keeps it alive until the
  // function ends.
  const std::string& name = label.value_or(caller);
  host::Window* window = app.window(name);
  if (!window) return std::unexpected(CommandError{"window_label", host::App::no_window_text(name)});
  return window;
}

json::Value point_json(host::PixelPoint at) { return {{"x", at.x}, {"y", at.y}}; }
json::Value size_json(host::PixelSize size) { return {{"width", size.width}, {"height", size.height}}; }

std::vector<std::string> open_window_labels(host::App& app) {
  std::vector<std::string> labels;
  for (const auto& spec : app.config().windows) labels.push_back(spec.label);
  // The floating widget opens at run time, outside the configuration.
  if (std::ranges::find(labels, "widget") == labels.end()) labels.emplace_back("widget");
  // Filtering comes last, so a configured window that is closed drops out, and so does the widget
  // when it is not open.
  std::erase_if(labels, [&](const std::string& label) { return !app.window(label); });
  return labels;
}

host::EnvLookup process_env() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

std::expected<std::filesystem::path, std::string> own_executable() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own path is unknown: " + ec.message());
  return executable;
}

void register_commands(CommandTable& table) {
  register_path(table);
  register_app_info(table);
  register_event(table);
  register_image(table);
  register_window(table);
  register_webview(table);
  register_http(table);
  register_autostart(table);
  register_dialog(table);
  register_notification(table);
  register_opener(table);
  register_process(table);
  register_menu(table);
  register_tray(table);
}

}  // namespace ostrel::app::components
