/*
 * Gathers the application's registered states, event sink and data folder into the environments
 * that recording and transcoding work with. Commands come in through a `CommandContext` and the
 * shell through the `App`; both ways end in `recorder_context_for`. A finished recording returns
 * here through the transcode hook, which starts a background job.
 */
#include "app_services.hpp"

#include "recording_notices.hpp"
#include "shell/meeting/meeting.hpp"
#include "shell/refresh.hpp"

#include "ostrel/base/runtime.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/shell/controller.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app::services {

std::expected<std::filesystem::path, std::string> data_dir_of(host::App& app) {
  if (!app.dirs()) return std::unexpected(app.dirs().error());
  return app.dirs()->data;
}

std::optional<std::string> signed_in_user_of(host::App& app) {
  auto offline = app.states().get<ostrel::offline::OfflineState>();
  return offline ? ostrel::offline::current_user_id(*offline) : std::nullopt;
}

std::expected<recorder::Context, ArgError> recorder_context_of(const CommandContext& call) {
  // Both lookups come first so that a command is rejected with their own error; after them the
  // dereference below has a value.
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
  // A missing data folder does not fail the context; the reason is stored in place of the path.
  ctx.data_dir = data_dir_of(app);
  // This hook and others keep a reference to `app`, which must outlive the context.
  ctx.hooks.current_user_id = [&app] { return signed_in_user_of(app); };
  ctx.hooks.schedule_transcode = [&app](const std::string& id) { schedule_transcode(app, id); };
  ctx.hooks.on_session_state = [&app](std::optional<audio::SessionState> session) {
    auto status = shell::to_status(session);
    // A status that is not active is passed on as none.
    shell::refresh_with(app, ostrel::shell::is_active(status) ? status : std::nullopt);
  };
  ctx.hooks.meeting_title = [store] { return shell::meeting::meeting_title(*store); };
  ctx.hooks.take_pending_meeting_prompt = [&app] { return shell::meeting::take_pending_prompt(app); };
  ctx.hooks.on_stopped_itself = [&app](const CommandError& why, const CommandResult<store::Recording>& outcome) {
    recording_notices::report_error(app, why);
    // The error is reported in either case, but the finished event needs a recording to carry.
    if (outcome) app.emit(ostrel::shell::kFinishedEvent, outcome->to_json());
  };
  return ctx;
}

std::expected<media_commands::MediaEnv, ArgError> media_env(const CommandContext& call) {
  auto store = call.state<store::Store>();
  if (!store) return std::unexpected(store.error());
  media_commands::MediaEnv env;
  env.store = *store;
  env.emit = call.app.event_sink();
  env.data_dir = data_dir_of(call.app);
  return env;
}

void schedule_transcode(host::App& app, std::string recording_id) {
  // A hand-made call context lets this reuse `media_env`; without a store nothing is scheduled and
  // the caller is not told.
  auto env = media_env(CommandContext{app, {}, "schedule_transcode"});
  if (!env) return;
  // The job runs after this function has returned, so it owns its environment and id.
  runtime::spawn_blocking(
      [env = std::move(*env), id = std::move(recording_id)] { media_commands::transcode_one(env, id); }, "transcode");
}

void schedule_transcode_pending(host::App& app) {
  auto env = media_env(CommandContext{app, {}, "schedule_transcode_pending"});
  if (!env) return;
  runtime::spawn_blocking([env = std::move(*env)] { media_commands::transcode_pending(env); }, "transcode-pending");
}

}  // namespace ostrel::app::services
