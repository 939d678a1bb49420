// Starting, stopping, pausing and resuming the one active recording. The session's
// events reach the web application as "recording://state", "recording://level" and
// "recording://source", each payload led by "sessionId"; a transcriber's events as
// "transcript://" followed by the recording id.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/recorder/context.hpp"
#include "ostrel/recorder/start_args.hpp"
#include "ostrel/store/recording.hpp"

#include <optional>
#include <string>

namespace ostrel::recorder {

// Answers the new recording's id once it is capturing and its row exists. A start that
// fails leaves no row and no folder behind.
CommandResult<std::string> start_recording(const Context& ctx, const StartArgs& args);

// Stops the active recording with this id, waits for its transcriber, finalizes it and
// schedules its transcode.
CommandResult<store::Recording> stop_recording(const Context& ctx, const std::string& id);

// The payload of "recording://state" that tells the active recording's current state, the
// same as its session's own event; none when nothing is active. For a page that loads
// while a recording runs, which has missed its events.
std::optional<json::Value> current_state_event(const RecordingState& state);

CommandResult<void> recording_pause(RecordingState& state, const std::string& id);
CommandResult<void> recording_resume(RecordingState& state, const std::string& id);

}  // namespace ostrel::recorder
