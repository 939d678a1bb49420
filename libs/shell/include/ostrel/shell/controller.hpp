// The recording controller's vocabulary: the two actions the tray, the shortcuts, the
// widget and meeting detection hand it, and what a pause toggle does in each state.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/shell/session_state.hpp"

#include <cstdint>
#include <string_view>

namespace ostrel::shell {

enum class ControllerAction : std::uint8_t { ToggleRecording = 0, TogglePause = 1 };

// To every window: the finished recording after a stop through the controller, and
// {"code", "message"} of a start it could not make.
inline constexpr std::string_view kFinishedEvent = "recording://finished";
inline constexpr std::string_view kErrorEvent = "recording://error";

// The action words of `shell_dispatch`: "toggle_recording" and "toggle_pause", exactly.
// Anything else: "shell.bad_action".
CommandResult<ControllerAction> dispatch_action(std::string_view word);

enum class PauseStep { Pause, Resume, Nothing };

// Recording pauses, paused resumes; starting, stopping, idle or no recording: nothing.
PauseStep pause_step(RecordingStatus status);

}  // namespace ostrel::shell
