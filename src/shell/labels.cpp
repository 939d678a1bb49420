#include "shell/labels.hpp"

#include "shell/tray.hpp"

#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/shell/shell_state.hpp"

namespace ostrel::app::shell::labels {
namespace {

void shell_set_labels(host::App& app, ostrel::shell::ShellState& shell, const recorder::RecordingState& recording,
                      ostrel::shell::Labels labels) {
  shell.set_labels(std::move(labels));
  tray::apply(app, tray::recording_status(recording.session_state()));
}

}  // namespace

void register_commands(CommandTable& table) {
  table.sync("shell_set_labels", bind(shell_set_labels, app_handle, state<ostrel::shell::ShellState>,
                                      state<recorder::RecordingState>, req<ostrel::shell::Labels>("labels")));
}

}  // namespace ostrel::app::shell::labels
