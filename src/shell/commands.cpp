#include "shell/commands.hpp"

#include "after_first_paint.hpp"
#include "shell/controller.hpp"
#include "shell/desktop.hpp"
#include "shell/refresh.hpp"
#include "shell/settings.hpp"
#include "shell/shortcuts.hpp"
#include "shell/tray.hpp"
#include "shell/widget.hpp"
#include "shell/window.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/shell/controller.hpp"
#include "ostrel/shell/frontend_log.hpp"
#include "ostrel/shell/main_window.hpp"
#include "ostrel/shell/widget.hpp"
#include "ostrel/shell/widget_settings.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

namespace ostrel::app::shell {
namespace {

namespace rules = ostrel::shell;

void shell_log(host::App& app, const std::string& window, const std::string& level, const std::string& message) {
  log::write(rules::frontend_level(level), rules::kFrontendTarget, rules::frontend_message(message));
  after_first_paint::note_page_log(app, window, message);
}

CommandResult<void> shell_open_logs(host::App& app) {
  const auto& dirs = app.dirs();
  if (!dirs) return std::unexpected(CommandError{"app.no_log_dir", dirs.error()});
  std::error_code ec;
  std::filesystem::create_directories(dirs->log, ec);
  if (ec) return std::unexpected(CommandError{"io", ec.message()});
  if (!std::filesystem::is_directory(dirs->log, ec))
    return std::unexpected(CommandError{"shell.open_failed", "the log folder does not exist"});
  g_autoptr(GFile) folder = g_file_new_for_path(dirs->log.c_str());
  g_autofree gchar* uri = g_file_get_uri(folder);
  g_autoptr(GError) err = nullptr;
  // Starts the handler and returns; nobody waits for the file manager.
  if (g_app_info_launch_default_for_uri(uri, nullptr, &err)) return {};
  return std::unexpected(CommandError{"shell.open_failed", err ? err->message : "no handler for folders"});
}

void shell_show_main(host::App& app) { window::show_main(app); }

// Besides the two toggles, the widget's Start and Stop: each only does what it says.
CommandResult<void> shell_dispatch(host::App& app, const std::string& action) {
  if (action == "start_recording" || action == "stop_recording") {
    if (action == "start_recording") controller::start_if_idle(app);
    else controller::stop_active(app);
    return {};
  }
  auto parsed = rules::dispatch_action(action);
  if (!parsed) return std::unexpected(parsed.error());
  controller::dispatch(app, *parsed);
  return {};
}

void shell_open_note(host::App& app, const std::string& recording_id) {
  widget::cancel_saved_flash(app);
  window::show_main(app);
  app.emit_to(rules::kMainWindow, rules::kOpenNoteEvent, json::Value(recording_id));
}

CommandResult<void> widget_set_policy(host::App& app, rules::Policy policy) {
  if (auto stored = write_setting(app, rules::kWidgetPolicyKey, rules::to_json(policy)); !stored) return stored;
  refresh(app);
  return {};
}

CommandResult<void> widget_set_collapsed(host::App& app, bool collapsed) {
  if (auto stored = write_setting(app, rules::kWidgetCollapsedKey, json::Value(collapsed)); !stored) return stored;
  if (host::Window* w = app.window(rules::kWidgetWindow)) widget::lock_size(*w, collapsed);
  return {};
}

json::Value shortcuts_get(host::App& app) { return shortcuts::shortcuts_get(app).to_json(); }

// A tray host is learnt from the session bus a moment after the start, and a panel may
// come up after the client: a screen opened early would otherwise hide its tray options
// for good. The answer waits for the host, at most until the tray's own wait ends.
std::expected<void, std::string> shell_desktop_support(host::App& app, const Respond& respond) {
  const bool posted = host::App::on_ui([&app, respond] {
    auto answer = [&app, respond] { shortcuts::when_known([&app, respond] { respond(desktop::support(app)); }); };
    if (tray::presence(app).usable()) answer();
    else tray::await_host(app, answer);
  });
  if (!posted) return std::unexpected(std::string("the event loop is not running"));
  return {};
}

// What the desktop granted of each shortcut, which under Wayland the portal decides,
// maybe only once the user has answered its dialog.
std::expected<void, std::string> shortcuts_status(const Respond& respond) {
  const bool posted =
      host::App::on_ui([respond] { shortcuts::when_known([respond] { respond(shortcuts::status()); }); });
  if (!posted) return std::unexpected(std::string("the event loop is not running"));
  return {};
}

}  // namespace

void register_commands(CommandTable& table) {
  table.sync("shell_log",
             bind(shell_log, app_handle, window_label, req<std::string>("level"), req<std::string>("message")));
  table.sync("shell_open_logs", bind(shell_open_logs, app_handle));
  table.sync("shell_show_main", bind(shell_show_main, app_handle));
  table.sync("shell_dispatch", bind(shell_dispatch, app_handle, req<std::string>("action")));
  table.sync("shell_open_note", bind(shell_open_note, app_handle, req<std::string>("recordingId")));
  table.sync("widget_set_policy", bind(widget_set_policy, app_handle, req<rules::Policy>("policy")));
  table.sync("widget_set_collapsed", bind(widget_set_collapsed, app_handle, req<bool>("collapsed")));
  table.deferred("shortcuts_set",
                 bind(shortcuts::shortcuts_set, app_handle, req<rules::ShortcutConfig>("config"), responder));
  table.sync("shortcuts_get", bind(shortcuts_get, app_handle));
  table.deferred("shell_desktop_support", bind(shell_desktop_support, app_handle, responder));
  table.deferred("shortcuts_status", bind(shortcuts_status, responder));
}

}  // namespace ostrel::app::shell
