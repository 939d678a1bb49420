#include "components/components.hpp"

#include <cstdlib>

namespace ostrel::app::components {

void register_unavailable(CommandTable& table, std::string_view command, std::string_view layer) {
  const std::string name(command);
  const CommandError error{"unavailable", name + " is unavailable: this build has no " + std::string(layer)};
  table.sync(name, [error](const Args&, const CommandContext&) -> Outcome { return std::unexpected(Rejection(error)); });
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
  register_pending(table);
}

}  // namespace ostrel::app::components
