// "plugin:autostart|...": start at login for this user, through the XDG autostart entry.
#include "components/components.hpp"
#include "desktop_texts.hpp"

#include "ostrel/host/components/autostart.hpp"

namespace ostrel::app::components {
namespace {

namespace autostart = host::autostart;

// All three commands get their path here, so they act on the same entry as long as the identifier
// and the environment agree.
std::expected<std::filesystem::path, std::string> entry_file(host::App& app) {
  return autostart::entry_file(app.config().identifier, process_env());
}

std::expected<void, std::string> enable(host::App& app) {
  auto file = entry_file(app);
  if (!file) return std::unexpected(file.error());
  // Looked up on each enable, so enabling again passes on the path found at that time.
  auto executable = own_executable();
  if (!executable) return std::unexpected(executable.error());
  const auto& config = app.config();
  return autostart::enable(*file, {.name = config.product_name,
                                   .executable = *executable,
                                   .icon = config.identifier,
                                   .comment = desktop_texts::comment()});
}

std::expected<void, std::string> disable(host::App& app) {
  auto file = entry_file(app);
  if (!file) return std::unexpected(file.error());
  return autostart::disable(*file);
}

// A disabled entry is the answer false; only a failure to find the path or read the state rejects
// the call, with its plain text.
std::expected<bool, std::string> is_enabled(host::App& app) {
  auto file = entry_file(app);
  if (!file) return std::unexpected(file.error());
  return autostart::is_enabled(*file);
}

}  // namespace

void register_autostart(CommandTable& table) {
  // Pool commands keep this work off the UI thread. An error returned by the function rejects as
  // text, while a failed task rejects with code "join".
  table.pool("plugin:autostart|enable", bind(enable, app_handle));
  table.pool("plugin:autostart|disable", bind(disable, app_handle));
  table.pool("plugin:autostart|is_enabled", bind(is_enabled, app_handle));
}

}  // namespace ostrel::app::components
