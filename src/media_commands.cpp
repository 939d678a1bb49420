/*
 * Connects the media commands to the media library, the store and the import code. Each handler
 * first resolves the folder or recording it needs and returns that error early, then passes the
 * work on. Work that may take long runs on the pool, while cancelling is a sync command.
 */
#include "media_commands.hpp"

#include "app_services.hpp"
#include "media_import.hpp"
#include "media_transcode.hpp"
#include "ostrel/base/runtime.hpp"
#include "ostrel/host/file_dialog.hpp"
#include "ostrel/media/commands.hpp"
#include "user_agent.hpp"

namespace ostrel::app::media_commands {
namespace {

using services::data_dir_of;
using services::media_environment;
using services::schedule_transcode_pending;
using services::signed_in_user;

// Armed when the call arrives, in the order of the calls: a cancel sent after this call
// stops it, one sent before does not. Armed later, on the blocking pool, an import
// could wipe a cancel sent after it and before its task began.
constexpr auto armed_cancel =
    at_receipt(from([](media::MediaState& state) { return state.arm_cancel(); }, state<media::MediaState>));

CommandResult<media::FfmpegStatus> ffmpeg_status(const media::MediaState& state, const MediaEnv& env) {
  // Read before the tools are examined, so an install that ends in between is still passed on as
  // running.
  const bool installing = state.installing();
  auto tools = tools_dir(env);
  if (!tools) return std::unexpected(tools.error());
  return media::ffmpeg_status(installing, *tools, settings_ffmpeg_path(*env.store), media::Manifest::bundled(),
                              env.system);
}

CommandResult<media::Location> ffmpeg_install(host::App& app, const MediaEnv& env, media::MediaState& state) {
  auto tools = tools_dir(env);
  if (!tools) return std::unexpected(tools.error());
  media::InstallRequest request{.tools_dir = *tools,
                                .manifest = media::Manifest::bundled(),
                                .user_agent = user_agent::append(""),
                                .read_settings_path = [store = env.store] { return settings_ffmpeg_path(*store); },
                                .emit = env.emit,
                                .system = env.system};
  auto installed = media::ffmpeg_install(state, request);
  // Recordings waiting for a transcode are scheduled only after a successful install, as they need
  // the tools.
  if (installed) schedule_transcode_pending(app);
  return installed;
}

CommandResult<std::optional<media::Location>> ffmpeg_set_path(const MediaEnv& env,
                                                              const std::optional<std::string>& path) {
  auto tools = tools_dir(env);
  if (!tools) return std::unexpected(tools.error());
  // Gives the media library a way to save the path without knowing the store; store errors become
  // command errors here. It captures env by reference, so it must not be kept beyond this call.
  auto write = [&](const std::optional<std::string>& value) -> CommandResult<void> {
    if (auto r = env.store->set_setting("media.ffmpeg-path", value); !r)
      return std::unexpected(r.error().to_command_error());
    return {};
  };
  return media::ffmpeg_set_path(path, *tools, media::Manifest::bundled(), write, env.system);
}

CommandResult<void> ffmpeg_remove(host::App& app) {
  // Only the data folder is filled in. The store and the other members keep their defaults, so
  // code called from here must not come to rely on them.
  MediaEnv env;
  env.data_dir = data_dir_of(app);
  auto tools = tools_dir(env);
  if (!tools) return std::unexpected(tools.error());
  return media::ffmpeg_remove(*tools);
}

CommandResult<store::Recording> import(const MediaEnv& env, const std::string& path,
                                       const std::optional<std::string>& owner, const media::CancelFlag& cancel) {
  // The recordings folder is resolved before the import starts, so a failure there leaves the
  // chosen file unread.
  auto recordings = recordings_dir(env);
  if (!recordings) return std::unexpected(recordings.error());
  return import_file(env, *recordings, host::chosen_path(path), owner, *cancel);
}

CommandResult<PreparedUpload> prepare_upload(const MediaEnv& env, const std::string& id,
                                             const std::optional<std::uint64_t>& max_bytes,
                                             const std::optional<std::string>& owner, const media::CancelFlag& cancel) {
  // The lookup has three outcomes: a store error, no recording for this id and owner, which
  // becomes "store.not_found" with the id as its message, or the recording itself. Hence the two
  // checks and the double dereference below.
  auto recording = env.store->get_recording_for(id, owner);
  if (!recording) return std::unexpected(recording.error().to_command_error());
  if (!*recording) return std::unexpected(CommandError{"store.not_found", id});
  // A call without "maxBytes" gets the default limit.
  return prepare(env, **recording, max_bytes.value_or(kDefaultMaxBytes), *cancel);
}

}  // namespace

void register_commands(CommandTable& table) {
  constexpr auto media = state<media::MediaState>;
  table.pool("media_ffmpeg_status", bind(ffmpeg_status, media, media_environment));
  table.pool("media_ffmpeg_install", bind(ffmpeg_install, app_handle, media_environment, media));
  // Sync, so a cancel does not queue behind the pool's tasks, one of which may be the install it
  // is meant to stop.
  table.sync("media_ffmpeg_cancel", bind(media::ffmpeg_cancel, media));
  table.pool("media_ffmpeg_set_path", bind(ffmpeg_set_path, media_environment, opt<std::string>("path")));
  table.pool("media_ffmpeg_remove", bind(ffmpeg_remove, app_handle));
  table.pool("media_import_file",
             bind(import, media_environment, req<std::string>("path"), signed_in_user, armed_cancel));
  // Like the import, this arms its cancel flag on receipt, before the task reaches the pool.
  table.pool("media_prepare_upload", bind(prepare_upload, media_environment, req<std::string>("recordingId"),
                                          opt<std::uint64_t>("maxBytes"), signed_in_user, armed_cancel));
}

}  // namespace ostrel::app::media_commands
