/*
 * Emits the error with its code to the pages, then passes only its message on to the desktop
 * notification.
 */
#include "recording_notices.hpp"

#include "ostrel/host/notify.hpp"
#include "ostrel/shell/controller.hpp"
#include "ostrel/shell/shell_state.hpp"

namespace ostrel::app::recording_notices {

void report_error(host::App& app, const CommandError& error) {
  app.emit(ostrel::shell::kErrorEvent, error.to_json());
  notify_failure(app, error.message);
}

void notify_failure(host::App& app, const std::string& message) {
  auto shell = app.states().get<ostrel::shell::ShellState>();
  // With no ShellState registered the title comes from default-built labels, so the notification
  // still goes out.
  host::notify(shell ? shell->labels().error_title : ostrel::shell::Labels{}.error_title, message);
}

}  // namespace ostrel::app::recording_notices
