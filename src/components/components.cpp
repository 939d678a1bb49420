#include "components/components.hpp"

#include <algorithm>
#include <cstdlib>

namespace ostrel::app::components {

void register_refused(CommandTable& table, std::string command, CommandError error) {
  table.sync(std::move(command),
             [error](const Args&, const CommandContext&) -> Outcome { return std::unexpected(Rejection(error)); });
}

void register_unavailable(CommandTable& table, std::string_view command, std::string_view layer) {
  const std::string name(command);
  register_refused(table, name, {"unavailable", name + " is unavailable: this build has no " + std::string(layer)});
}

std::vector<std::string> open_window_labels(host::App& app) {
  std::vector<std::string> labels;
  for (const auto& spec : app.config().windows) labels.push_back(spec.label);
  // The floating widget opens at run time, outside the configuration.
  if (std::ranges::find(labels, "widget") == labels.end()) labels.emplace_back("widget");
  std::erase_if(labels, [&](const std::string& label) { return !app.window(label); });
  return labels;
}

std::string no_window(std::string_view label) { return "no window labelled " + std::string(label); }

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
