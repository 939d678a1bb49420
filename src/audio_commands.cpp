#include "audio_commands.hpp"

#include "media_commands.hpp"

#include "ostrel/offline/state.hpp"
#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/permissions.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/recorder/start_args.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app::audio_commands {
namespace {

Outcome recording_start(const Args& args, const CommandContext& call) {
  auto ctx = recorder_context(call.app, call.command);
  if (!ctx) return std::unexpected(ctx.error());
  auto start = args.req<recorder::StartArgs>("args");
  if (!start) return std::unexpected(start.error());
  return answer(recorder::start_recording(*ctx, *start));
}

Outcome recording_stop(const Args& args, const CommandContext& call) {
  auto ctx = recorder_context(call.app, call.command);
  if (!ctx) return std::unexpected(ctx.error());
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return answer(recorder::stop_recording(*ctx, *id));
}

template <CommandResult<void> (*change)(recorder::RecordingState&, const std::string&)>
Outcome change_active(const Args& args, const CommandContext& call) {
  auto id = args.req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto state = call.state<recorder::RecordingState>();
  if (!state) return std::unexpected(state.error());
  return answer(change(**state, *id));
}

template <class F>
Outcome with_kind(const Args& args, F&& body) {
  auto kind = args.req<recorder::PermissionKind>("kind");
  if (!kind) return std::unexpected(kind.error());
  return body(*kind);
}

Outcome permission_status(const Args& args, const CommandContext&) {
  return with_kind(args, [](auto kind) -> Outcome { return to_json(recorder::permission_status(kind)); });
}
Outcome permission_request(const Args& args, const CommandContext&) {
  return with_kind(args, [](auto kind) -> Outcome { return to_json(recorder::permission_request(kind)); });
}
Outcome permission_open_settings(const Args& args, const CommandContext&) {
  return with_kind(args, [](auto kind) { return answer(recorder::permission_open_settings(kind)); });
}

}  // namespace

std::expected<recorder::Context, ArgError> recorder_context(host::App& app, const std::string& command) {
  CommandContext call{app, {}, command};
  auto store = call.state<store::Store>();
  if (!store) return std::unexpected(store.error());
  auto state = call.state<recorder::RecordingState>();
  if (!state) return std::unexpected(state.error());
  recorder::Context ctx;
  ctx.store = *store;
  ctx.state = *state;
  ctx.emit = [&app](const std::string& event, const json::Value& payload) { app.emit(event, payload); };
  if (app.dirs()) ctx.data_dir = app.dirs()->data;
  else ctx.data_dir = std::unexpected(app.dirs().error());
  ctx.hooks.current_user_id = [&app]() -> std::optional<std::string> {
    auto offline = app.states().get<ostrel::offline::OfflineState>();
    return offline ? ostrel::offline::current_user_id(*offline) : std::nullopt;
  };
  ctx.hooks.schedule_transcode = [&app](const std::string& id) { media_commands::schedule_transcode(app, id); };
  return ctx;
}

void register_commands(CommandTable& table) {
  table.pool("recording_start", recording_start, "recording.join");
  table.pool("recording_stop", recording_stop, "recording.join");
  table.sync("recording_pause", change_active<recorder::recording_pause>);
  table.sync("recording_resume", change_active<recorder::recording_resume>);
  table.sync("permission_status", permission_status);
  table.pool("permission_request", permission_request, "permission.join");
  table.sync("permission_open_settings", permission_open_settings);
}

}  // namespace ostrel::app::audio_commands
