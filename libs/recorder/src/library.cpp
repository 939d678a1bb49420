/*
 * Answers the library's requests on stored recordings: listing, renaming, filing, locating,
 * deleting, and freeing the space of separate tracks. Requests are bound to the current user,
 * either by a store query that takes the owner or by a visibility check ahead of a write that
 * takes only the id. Files are touched only after a check that they lie inside the recordings
 * folder, and they go before the matching store change.
 */
#include "ostrel/recorder/library.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/unicode.hpp"
#include "common.hpp"
#include "ostrel/recorder/recording_state.hpp"

#include <system_error>

namespace ostrel::recorder {
namespace {

// Titles as the user types them: trimmed of Unicode white space, counted in code points.
constexpr std::size_t kMaxTitleCodePoints = 200;

CommandError store_error(const store::StoreError& e) { return e.to_command_error(); }

// Also true for an empty string.
bool only_white_space(const std::string& text) { return unicode::trim_white_space(text).empty(); }

}  // namespace

json::Value TracksCleanup::to_json() const {
  json::Value v = json::Value::object();
  v["recordings"] = recordings;
  v["freedBytes"] = freed_bytes;
  return v;
}

CommandResult<std::vector<store::Recording>> recordings_list(const Context& ctx) {
  return from_store(ctx.store->list_recordings_for(ctx.hooks.current_user_id()));
}

CommandResult<std::optional<store::Recording>> recordings_get(const Context& ctx, const std::string& id) {
  return from_store(ctx.store->get_recording_for(id, ctx.hooks.current_user_id()));
}

// The limit applies after trimming: 200 code points with spaces around them pass, 201 do not. The
// trimmed text is what gets stored.
CommandResult<void> recordings_rename(const Context& ctx, const std::string& id, const std::string& title) {
  const std::string trimmed(unicode::trim_white_space(title));
  if (trimmed.empty() || unicode::code_points(trimmed) > kMaxTitleCodePoints)
    return std::unexpected(CommandError{"recording.bad_title", "标题不能为空且不超过 200 个字符"});
  auto owner = ctx.hooks.current_user_id();
  // `rename_recording` is given no owner, so this check has to come first to keep one user from
  // renaming another's recording.
  if (auto r = ctx.store->ensure_recording_visible(id, owner); !r) return std::unexpected(store_error(r.error()));
  return from_store(ctx.store->rename_recording(id, trimmed));
}

CommandResult<void> recordings_set_folder(const Context& ctx, const std::string& id,
                                          const std::optional<std::string>& folder_id) {
  std::optional<std::string> folder;
  // A missing id and one made only of white space both leave `folder` empty, so the store is asked
  // for no folder. Any other id is passed on untrimmed.
  if (folder_id && !only_white_space(*folder_id)) folder = folder_id;
  auto owner = ctx.hooks.current_user_id();
  if (auto r = ctx.store->ensure_recording_visible(id, owner); !r) return std::unexpected(store_error(r.error()));
  return from_store(ctx.store->set_recording_folder(id, folder));
}

CommandResult<std::string> recordings_reveal_target(const Context& ctx, const std::string& id) {
  auto found = ctx.store->get_recording_for(id, ctx.hooks.current_user_id());
  if (!found) return std::unexpected(store_error(found.error()));
  if (!*found) return std::unexpected(CommandError{"store.not_found", "录音不存在"});
  // Falls back to the recording's folder while there is no mixed file, as for one that was never
  // finished.
  return (*found)->mixed_path ? *(*found)->mixed_path : (*found)->dir;
}

// Tells apart a check that could not be made, reported as an I/O error, and a path that lies
// outside, reported as a bad path. Callers must stop on both.
CommandResult<void> ensure_inside(const std::filesystem::path& recordings_dir, const std::filesystem::path& path) {
  auto inside = fs::is_inside(path, recordings_dir);
  if (!inside) return std::unexpected(CommandError::io(inside.error()));
  if (!*inside) return std::unexpected(CommandError{"recording.bad_path", "路径不在录音目录内"});
  return {};
}

// Deletes the files first and the row last. If the files cannot be removed, the row survives and
// the deletion can be repeated; if only the row's deletion fails, the next call finds no folder
// and goes straight to the row.
CommandResult<void> remove_recording(store::Store& store, const store::Recording& recording,
                                     const std::filesystem::path& recordings_dir) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::status(recording.dir, ec))) {
    if (auto inside = ensure_inside(recordings_dir, recording.dir); !inside) return inside;
    std::filesystem::remove_all(recording.dir, ec);
    if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  }
  return from_store(store.delete_recording(recording.id));
}

CommandResult<void> recordings_delete(const Context& ctx, const std::string& id) {
  // An empty active id compares unequal to every id, so this passes when nothing is being
  // recorded.
  if (ctx.state->active_id() == id) return std::unexpected(CommandError{"recording.in_progress", "正在录制,不能删除"});
  auto root = recordings_dir(ctx);
  if (!root) return std::unexpected(root.error());
  auto found = ctx.store->get_recording_for(id, ctx.hooks.current_user_id());
  if (!found) return std::unexpected(store_error(found.error()));
  if (!*found) return std::unexpected(CommandError{"store.not_found", id});
  const auto& recording = **found;
  // The stored status is tested as well as the live state, because a recording that is being
  // finished may no longer be the active one while its files are still in use.
  if (recording.status == store::RecordingStatus::Recording || recording.status == store::RecordingStatus::Finalizing)
    return std::unexpected(CommandError{"recording.in_progress", "正在录制或收尾,不能删除"});
  return remove_recording(*ctx.store, recording, *root);
}

CommandResult<TracksCleanup> recordings_clear_tracks(const Context& ctx) {
  auto active = ctx.state->active_id();
  auto owner = ctx.hooks.current_user_id();
  auto root = recordings_dir(ctx);
  if (!root) return std::unexpected(root.error());
  return clear_tracks_with(*ctx.store, owner, active, *root);
}

// Deletes the separate track files of recordings that no longer need them and reports how many
// recordings were handled and how many bytes were freed.
CommandResult<TracksCleanup> clear_tracks_with(store::Store& store, const store::Owner& owner,
                                               const std::optional<std::string>& active_id,
                                               const std::filesystem::path& recordings_dir) {
  auto list = store.list_recordings_for(owner);
  if (!list) return std::unexpected(store_error(list.error()));
  TracksCleanup cleanup;
  for (const auto& recording : *list) {
    // The file name test protects the audio itself. After `finalize` the mixed path is "mixed.wav"
    // or, for a single track, that very track, and deleting it would lose the only copy. Only a
    // recording whose mixed file is "upload.mp3" has audio apart from its tracks. An empty
    // `active_id` excludes nothing.
    bool qualifies = recording.status == store::RecordingStatus::Ready && recording.mixed_path &&
                     std::filesystem::path(*recording.mixed_path).filename() == "upload.mp3" &&
                     !recording.tracks.empty() && recording.id != active_id;
    if (!qualifies) continue;
    for (const auto& track : recording.tracks) {
      auto inside = fs::is_inside_no_follow(track.path, recordings_dir);
      if (!inside || !*inside) continue;
      std::error_code ec;
      // The size has to be read before the removal. It is added only if this call removed the
      // file, so tracks of 300 and 500 bytes, the second already gone, add 300.
      auto size = std::filesystem::file_size(track.path, ec);
      if (ec) continue;
      if (std::filesystem::remove(track.path, ec)) cleanup.freed_bytes += size;
    }
    // A store error ends the sweep: recordings handled earlier stay cleared, but their totals are
    // not returned.
    if (auto r = store.clear_tracks(recording.id); !r) return std::unexpected(store_error(r.error()));
    ++cleanup.recordings;
  }
  return cleanup;
}

}  // namespace ostrel::recorder
