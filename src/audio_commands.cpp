/*
 * Registers the recording and permission commands, and repeats the current recording state to
 * pages that begin to listen late. Starting and stopping need the full recorder context, while
 * pausing and resuming need just the recording state.
 */
#include "audio_commands.hpp"

#include "app_services.hpp"

#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/permissions.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/recorder/start_args.hpp"

namespace ostrel::app::audio_commands {

void resend_state_to_late_pages(host::App& app) {
  // The listener keeps a reference to `app`, which must outlive it.
  app.on_page_listen([&app](std::string_view label, std::string_view event) {
    constexpr std::string_view kState = "recording://state";
    if (event != kState) return;
    auto state = app.states().get<recorder::RecordingState>();
    if (!state) return;
    // Goes to the page that has just begun to listen and not to the others; without a current
    // state there is no event to send.
    if (auto payload = recorder::current_state_event(*state)) app.emit_to(label, kState, *payload);
  });
}

void register_commands(CommandTable& table) {
  using recorder::PermissionKind;
  using services::recorder_context;
  table.pool("recording_start", bind(recorder::start_recording, recorder_context, req<recorder::StartArgs>("args")),
             "recording.join");
  table.pool("recording_stop", bind(recorder::stop_recording, recorder_context, req<std::string>("id")),
             "recording.join");
  table.sync("recording_pause",
             bind(recorder::recording_pause, state<recorder::RecordingState>, req<std::string>("id")));
  table.sync("recording_resume",
             bind(recorder::recording_resume, state<recorder::RecordingState>, req<std::string>("id")));
  table.sync("permission_status", bind(recorder::permission_status, req<PermissionKind>("kind")));
  table.pool("permission_request", bind(recorder::permission_request, req<PermissionKind>("kind")), "permission.join");
  table.sync("permission_open_settings", bind(recorder::permission_open_settings, req<PermissionKind>("kind")));
}

}  // namespace ostrel::app::audio_commands
