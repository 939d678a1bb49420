#include "media_commands.hpp"

#include "audio_commands.hpp"
#include "media_import.hpp"
#include "ostrel/base/runtime.hpp"
#include "ostrel/media/commands.hpp"
#include "ostrel/offline/state.hpp"
#include "user_agent.hpp"

namespace ostrel::app::media_commands {
namespace {

using audio_commands::answer;

std::expected<std::filesystem::path, std::string> data_dir_of(host::App& app) {
  if (!app.dirs()) return std::unexpected(app.dirs().error());
  return app.dirs()->data;
}

// The user whose offline context is open; none while no offline state is registered.
std::optional<std::string> current_user(const CommandContext& call) {
  auto state = call.app.states().get<offline::OfflineState>();
  return state ? offline::current_user_id(*state) : std::nullopt;
}

Outcome media_ffmpeg_status(const Args&, const CommandContext& call) {
  auto state = call.state<media::MediaState>();
  if (!state) return std::unexpected(state.error());
  const bool installing = (*state)->installing();
  auto env = media_env(call.app, call.command);
  if (!env) return std::unexpected(env.error());
  auto tools = tools_dir(*env);
  if (!tools) return std::unexpected(tools.error());
  return media::ffmpeg_status(installing, *tools, settings_ffmpeg_path(*env->store), media::Manifest::bundled(),
                              env->system)
      .to_json();
}

Outcome media_ffmpeg_install(const Args&, const CommandContext& call) {
  auto env = media_env(call.app, call.command);
  if (!env) return std::unexpected(env.error());
  auto state = call.state<media::MediaState>();
  if (!state) return std::unexpected(state.error());
  auto tools = tools_dir(*env);
  if (!tools) return std::unexpected(tools.error());
  media::InstallRequest request{.tools_dir = *tools,
                                .manifest = media::Manifest::bundled(),
                                .user_agent = user_agent::append(""),
                                .read_settings_path = [store = env->store] { return settings_ffmpeg_path(*store); },
                                .emit = env->emit,
                                .system = env->system};
  auto installed = media::ffmpeg_install(**state, request);
  if (installed) schedule_transcode_pending(call.app);
  return answer(std::move(installed));
}

Outcome media_ffmpeg_cancel(const Args&, const CommandContext& call) {
  auto state = call.state<media::MediaState>();
  if (!state) return std::unexpected(state.error());
  media::ffmpeg_cancel(**state);
  return json::Value();
}

Outcome media_ffmpeg_set_path(const Args& args, const CommandContext& call) {
  auto env = media_env(call.app, call.command);
  if (!env) return std::unexpected(env.error());
  auto path = args.opt<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto tools = tools_dir(*env);
  if (!tools) return std::unexpected(tools.error());
  auto write = [&](const std::optional<std::string>& value) -> CommandResult<void> {
    if (auto r = env->store->set_setting("media.ffmpeg-path", value); !r)
      return std::unexpected(r.error().to_command_error());
    return {};
  };
  return answer(media::ffmpeg_set_path(*path, *tools, media::Manifest::bundled(), write, env->system));
}

Outcome media_ffmpeg_remove(const Args&, const CommandContext& call) {
  MediaEnv env;
  env.data_dir = data_dir_of(call.app);
  auto tools = tools_dir(env);
  if (!tools) return std::unexpected(tools.error());
  return answer(media::ffmpeg_remove(*tools));
}

Outcome media_import_file(const Args& args, const CommandContext& call) {
  auto env = media_env(call.app, call.command);
  if (!env) return std::unexpected(env.error());
  auto state = call.state<media::MediaState>();
  if (!state) return std::unexpected(state.error());
  auto path = args.req<std::string>("path");
  if (!path) return std::unexpected(path.error());
  const auto owner = current_user(call);
  const auto cancel = (*state)->arm_cancel();
  auto recordings = recordings_dir(*env);
  if (!recordings) return std::unexpected(recordings.error());
  return answer(import_file(*env, *recordings, *path, owner, *cancel));
}

Outcome media_prepare_upload(const Args& args, const CommandContext& call) {
  auto env = media_env(call.app, call.command);
  if (!env) return std::unexpected(env.error());
  auto state = call.state<media::MediaState>();
  if (!state) return std::unexpected(state.error());
  auto id = args.req<std::string>("recordingId");
  if (!id) return std::unexpected(id.error());
  auto max_bytes = args.opt<std::uint64_t>("maxBytes");
  if (!max_bytes) return std::unexpected(max_bytes.error());
  const auto owner = current_user(call);
  const auto cancel = (*state)->arm_cancel();
  auto recording = env->store->get_recording_for(*id, owner);
  if (!recording) return std::unexpected(recording.error().to_command_error());
  if (!*recording) return std::unexpected(CommandError{"store.not_found", *id});
  return answer(prepare(*env, **recording, max_bytes->value_or(kDefaultMaxBytes), *cancel));
}

}  // namespace

std::expected<MediaEnv, ArgError> media_env(host::App& app, const std::string& command) {
  CommandContext call{app, {}, command};
  auto store = call.state<store::Store>();
  if (!store) return std::unexpected(store.error());
  MediaEnv env;
  env.store = *store;
  env.emit = app.event_sink();
  env.data_dir = data_dir_of(app);
  return env;
}

void schedule_transcode(host::App& app, std::string recording_id) {
  auto env = media_env(app, "schedule_transcode");
  if (!env) return;
  runtime::spawn_blocking([env = std::move(*env), id = std::move(recording_id)] { transcode_one(env, id); },
                          "transcode");
}

void schedule_transcode_pending(host::App& app) {
  auto env = media_env(app, "schedule_transcode_pending");
  if (!env) return;
  runtime::spawn_blocking([env = std::move(*env)] { transcode_pending(env); }, "transcode-pending");
}

void register_commands(CommandTable& table) {
  table.pool("media_ffmpeg_status", media_ffmpeg_status);
  table.pool("media_ffmpeg_install", media_ffmpeg_install);
  table.sync("media_ffmpeg_cancel", media_ffmpeg_cancel);
  table.pool("media_ffmpeg_set_path", media_ffmpeg_set_path);
  table.pool("media_ffmpeg_remove", media_ffmpeg_remove);
  table.pool("media_import_file", media_import_file);
  table.pool("media_prepare_upload", media_prepare_upload);
}

}  // namespace ostrel::app::media_commands
