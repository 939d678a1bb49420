#include "audio_commands.hpp"

#include "media_commands.hpp"
#include "recording_notices.hpp"
#include "shell/refresh.hpp"
#include "shell/meeting/meeting.hpp"

#include "ostrel/offline/state.hpp"
#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/permissions.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/recorder/start_args.hpp"
#include "ostrel/shell/controller.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app::audio_commands {

std::expected<recorder::Context, ArgError> recorder_context_of(const CommandContext& call) {
  auto store = call.state<store::Store>();
  if (!store) return std::unexpected(store.error());
  auto state = call.state<recorder::RecordingState>();
  if (!state) return std::unexpected(state.error());
  return *recorder_context_for(call.app);
}

CommandResult<recorder::Context> recorder_context_for(host::App& app) {
  auto store = app.states().get<store::Store>();
  auto state = app.states().get<recorder::RecordingState>();
  if (!store || !state) return std::unexpected(CommandError{"store.db", "数据库错误: the store is not open"});
  recorder::Context ctx;
  ctx.store = store;
  ctx.state = state;
  ctx.emit = app.event_sink();
  if (app.dirs()) ctx.data_dir = app.dirs()->data;
  else ctx.data_dir = std::unexpected(app.dirs().error());
  ctx.hooks.current_user_id = [&app] { return signed_in_user_of(app); };
  ctx.hooks.schedule_transcode = [&app](const std::string& id) { media_commands::schedule_transcode(app, id); };
  ctx.hooks.on_session_state = [&app](std::optional<audio::SessionState> session) {
    auto status = shell::to_status(session);
    shell::refresh_with(app, ostrel::shell::is_active(status) ? status : std::nullopt);
  };
  ctx.hooks.meeting_title = [store] { return shell::meeting::meeting_title(*store); };
  ctx.hooks.take_pending_meeting_prompt = [&app] { return shell::meeting::take_pending_prompt(app); };
  ctx.hooks.on_stopped_itself = [&app](const CommandError& why, const CommandResult<store::Recording>& outcome) {
    recording_notices::report_error(app, why);
    if (outcome) app.emit(ostrel::shell::kFinishedEvent, outcome->to_json());
  };
  return ctx;
}

std::optional<std::string> signed_in_user_of(host::App& app) {
  auto offline = app.states().get<ostrel::offline::OfflineState>();
  return offline ? ostrel::offline::current_user_id(*offline) : std::nullopt;
}

void resend_state_to_late_pages(host::App& app) {
  app.on_page_listen([&app](std::string_view label, std::string_view event) {
    constexpr std::string_view kState = "recording://state";
    if (event != kState) return;
    auto state = app.states().get<recorder::RecordingState>();
    if (!state) return;
    if (auto payload = recorder::current_state_event(*state)) app.emit_to(label, kState, *payload);
  });
}

void register_commands(CommandTable& table) {
  using recorder::PermissionKind;
  table.pool("recording_start", bind(recorder::start_recording, recorder_context, req<recorder::StartArgs>("args")),
             "recording.join");
  table.pool("recording_stop", bind(recorder::stop_recording, recorder_context, req<std::string>("id")),
             "recording.join");
  table.sync("recording_pause", bind(recorder::recording_pause, state<recorder::RecordingState>, req<std::string>("id")));
  table.sync("recording_resume",
             bind(recorder::recording_resume, state<recorder::RecordingState>, req<std::string>("id")));
  table.sync("permission_status", bind(recorder::permission_status, req<PermissionKind>("kind")));
  table.pool("permission_request", bind(recorder::permission_request, req<PermissionKind>("kind")), "permission.join");
  table.sync("permission_open_settings", bind(recorder::permission_open_settings, req<PermissionKind>("kind")));
}

}  // namespace ostrel::app::audio_commands
