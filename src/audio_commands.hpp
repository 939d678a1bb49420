// The recording commands (start, stop, pause, resume, permissions) over recording
// control as `app_services` wires it to this application.
#pragma once

#include "command.hpp"
#include "ostrel/host/app.hpp"

namespace ostrel::app::audio_commands {

void register_commands(CommandTable& table);

// A page that begins to listen for "recording://state" while a recording runs (a reload,
// the widget window created by that recording's own state event) gets its current state.
void resend_state_to_late_pages(host::App& app);

}  // namespace ostrel::app::audio_commands
