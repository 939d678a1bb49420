/*
 * Turns an exactly spelled action word into a controller action or an error, and a recording
 * status into the step a pause toggle takes.
 */
#include "ostrel/shell/controller.hpp"

namespace ostrel::shell {

CommandResult<ControllerAction> dispatch_action(std::string_view word) {
  if (word == "toggle_recording") return ControllerAction::ToggleRecording;
  if (word == "toggle_pause") return ControllerAction::TogglePause;
  return std::unexpected(CommandError{"shell.bad_action", "未知的动作"});
}

PauseStep pause_step(RecordingStatus status) {
  if (status == SessionState::Recording) return PauseStep::Pause;
  if (status == SessionState::Paused) return PauseStep::Resume;
  // Reached without a recording and while starting or stopping.
  return PauseStep::Nothing;
}

}  // namespace ostrel::shell
