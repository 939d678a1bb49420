#include "shell/labels.hpp"

#include "shell/refresh.hpp"
#include "shell/tray.hpp"

#include "ostrel/shell/shell_state.hpp"

namespace ostrel::app::shell::labels {
namespace {

// Only the tray shows labels; the widget is not refreshed.
void shell_set_labels(host::App& app, ostrel::shell::ShellState& shell, ostrel::shell::Labels labels) {
  shell.set_labels(std::move(labels));
  tray::apply(app, recording_status(app));
}

}  // namespace

void register_commands(CommandTable& table) {
  table.sync("shell_set_labels", bind(shell_set_labels, app_handle, state<ostrel::shell::ShellState>,
                                      req<ostrel::shell::Labels>("labels")));
}

}  // namespace ostrel::app::shell::labels
