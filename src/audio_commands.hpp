// The recording commands (start, stop, pause, resume, permissions) and recording
// control as this application wires it: its store, its one active recording, its
// events, its data folder and the hooks of the other subsystems.
#pragma once

#include "command.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/recorder/context.hpp"

#include <expected>
#include <optional>
#include <string>

namespace ostrel::app::audio_commands {

// Needs the global store and the recording state registered.
std::expected<recorder::Context, ArgError> recorder_context_of(const CommandContext& call);
// The same for callers outside a command (the desktop shell's controller).
CommandResult<recorder::Context> recorder_context_for(host::App& app);
inline constexpr auto recorder_context =
    reader([](const Args&, const CommandContext& call) { return recorder_context_of(call); });

// The user whose offline context is open; none while nobody is signed in.
std::optional<std::string> signed_in_user_of(host::App& app);
inline constexpr auto signed_in_user = from(signed_in_user_of, app_handle);

void register_commands(CommandTable& table);

// A page that begins to listen for "recording://state" while a recording runs (a reload,
// the widget window created by that recording's own state event) gets its current state.
void resend_state_to_late_pages(host::App& app);

}  // namespace ostrel::app::audio_commands
