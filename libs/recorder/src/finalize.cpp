/*
 * Turns sealed or repaired track files into one finished recording and moves its row through the
 * statuses on the way. A normal stop and a recovery share the same path: `finalize` marks the row
 * Finalizing, gets a single audio file, then writes the closing data to the store, and a failure
 * is settled as Recovering or Failed. At start, unfinished rows are set to Recovering, the only
 * status `recordings_recover` accepts. Recovery rebuilds the track rows from the files in the
 * folder instead of trusting the stored ones.
 */
#include "ostrel/recorder/finalize.hpp"

#include "common.hpp"
#include "ostrel/audio/error.hpp"
#include "ostrel/audio/mix.hpp"
#include "ostrel/audio/wav.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/log.hpp"
#include "space_reserve.hpp"
#include "write_failure.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

namespace ostrel::recorder {
namespace {

constexpr const char* kUnfinishedText = "应用上次异常退出,录音未正常结束";
constexpr const char* kNothingText = "没有找到可恢复的录音文件";

// One track with samples is enough; a track that holds only a header has a count of 0 and does not
// make a recording worth recovering.
bool holds_audio(const std::vector<store::TrackRow>& tracks) {
  return std::ranges::any_of(tracks, [](const store::TrackRow& t) { return t.samples > 0; });
}

// A "mixed.wav" already in the folder is what a crash left half-written; the tracks
// are the source of truth, so it is mixed anew.
CommandResult<std::filesystem::path> make_mixed_file(const std::filesystem::path& dir,
                                                     const std::vector<store::TrackRow>& tracks,
                                                     const std::filesystem::path& recordings_dir) {
  // A single track is its own mix: its path is returned and no second file is written. The
  // recording's mixed path and its track path are then the same file, which any code that deletes
  // tracks has to allow for.
  if (tracks.size() == 1) return std::filesystem::path(tracks.front().path);
  auto mixed = dir / "mixed.wav";
  std::error_code ec;
  std::vector<std::filesystem::path> paths;
  for (const auto& t : tracks) paths.emplace_back(t.path);
  if (!paths.empty()) {
    // The check stands before the removal, so a stored folder path that leads out of
    // `recordings_dir` cannot cause a deletion there. Removing a file that does not exist leaves
    // `ec` clear, so a first mix passes as well.
    if (auto inside = fs::is_inside_no_follow(dir, recordings_dir); !inside || !*inside)
      return std::unexpected(CommandError{"recording.bad_path", "路径不在录音目录内"});
    std::filesystem::remove(mixed, ec);
    if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  }
  // The cleanup's own `ec` is not examined, so the caller gets the reason the mix failed and not
  // that of a failed removal.
  if (auto r = audio::mix::mixdown(paths, mixed, recordings_dir); !r) {
    // a part mixed into a full disk would hold the room that recording the failure needs
    if (!paths.empty()) std::filesystem::remove(mixed, ec);
    return std::unexpected(audio_error_in(r.error(), dir));
  }
  return mixed;
}

// The row is written last, once the audio file exists and its size is known, so a failure in any
// earlier step leaves the row without a mixed path from this run.
CommandResult<void> complete(store::Store& store, const std::string& id, const std::filesystem::path& dir,
                             const std::vector<store::TrackRow>& tracks, std::uint64_t duration_ms,
                             const std::filesystem::path& recordings_dir) {
  auto mixed = make_mixed_file(dir, tracks, recordings_dir);
  if (!mixed) return std::unexpected(mixed.error());
  std::error_code ec;
  auto size = std::filesystem::file_size(*mixed, ec);
  if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  store::FinishRecording finish{now_ms(), duration_ms, path_text(*mixed), size, tracks};
  return from_store(store.finish_recording(id, finish));
}

// Two recoveries of one recording must not mix into the same file at once.
std::mutex& recovery_mutex() {
  // A function-local static gives one mutex for the whole process, created on first use in a
  // thread-safe way.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Chooses where a failed finish ends up. With audio in the tracks the row becomes Recovering and
// can be tried again through `recordings_recover`; with tracks of 0 and 0 samples it becomes
// Failed. The result of the write is dropped, so on a store that takes no writes the row keeps its
// former status, which `left_unfinished` can detect.
void settle_failed(store::Store& store, const std::string& id, const std::vector<store::TrackRow>& tracks,
                   const std::string& message) {
  auto status = holds_audio(tracks) ? store::RecordingStatus::Recovering : store::RecordingStatus::Failed;
  (void)store.set_status(id, status, message);
}

CommandResult<store::Recording> finalize(store::Store& store, const std::string& id, const std::filesystem::path& dir,
                                         std::vector<store::TrackRow> tracks, std::uint64_t duration_ms,
                                         const std::filesystem::path& recordings_dir) {
  // Must come before the first store write: on a full disk the reserved file holds the room that
  // this write and the later ones need.
  release_space(dir, recordings_dir);
  // A failure here returns without `settle_failed`, so the row is left as it was and the track
  // files are untouched.
  if (auto r = store.set_status(id, store::RecordingStatus::Finalizing, std::nullopt); !r)
    return std::unexpected(r.error().to_command_error());
  if (auto r = complete(store, id, dir, tracks, duration_ms, recordings_dir); !r) {
    settle_failed(store, id, tracks, r.error().message);
    return std::unexpected(r.error());
  }
  // The row is read back so that the caller gets what the store now holds. An error from here on
  // does not undo the finish, which is already written.
  auto finished = store.get_recording(id);
  if (!finished) return std::unexpected(finished.error().to_command_error());
  if (!*finished) return std::unexpected(CommandError{"store.not_found", id});
  return std::move(**finished);
}

std::vector<store::TrackRow> track_rows(const std::vector<audio::TrackInfo>& tracks) {
  std::vector<store::TrackRow> rows;
  for (const auto& t : tracks)
    rows.push_back({std::string(audio::to_text(t.source)), path_text(t.path), audio::kSampleRate, t.samples});
  return rows;
}

// Looks for one file per source, named after the source's text plus ".wav", and rewrites its
// header from what is on disk. Missing files and files that cannot be repaired are left out, so
// the result may hold two rows, one or none. Mic comes before System whenever both are there.
std::vector<store::TrackRow> repair_tracks(const std::filesystem::path& dir,
                                           const std::filesystem::path& recordings_dir) {
  static constexpr std::array<audio::SourceKind, 2> kSources{audio::SourceKind::Mic, audio::SourceKind::System};
  std::vector<store::TrackRow> rows;
  for (auto source : kSources) {
    auto path = dir / (std::string(audio::to_text(source)) + ".wav");
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(path, ec))) continue;
    auto samples = audio::repair_header(path, recordings_dir);
    if (!samples) continue;
    rows.push_back({std::string(audio::to_text(source)), path_text(path), audio::kSampleRate, *samples});
  }
  return rows;
}

// Only repairs headers and changes the status; mixing waits until the user decides to keep or
// discard the recording. The repaired rows are not used, because `recordings_recover` repairs
// again and builds its own. It does not consult the live recording state, so it belongs before any
// capture starts.
void mark_unfinished_for_recovery(store::Store& store, const std::filesystem::path& recordings_dir) {
  auto unfinished = store.list_unfinished();
  if (!unfinished) {
    // The start goes on; what is unfinished stays so until a later start can read it.
    log::error("ostrel_client_lib::recordings", "无法读取未完成的录音,未能标记待恢复:{}", unfinished.error().message());
    return;
  }
  for (const auto& recording : *unfinished) {
    repair_tracks(recording.dir, recordings_dir);
    (void)store.set_status(recording.id, store::RecordingStatus::Recovering, std::string(kUnfinishedText));
  }
}

CommandResult<std::vector<store::Recording>> recordings_list_recovering(const Context& ctx) {
  return from_store(ctx.store->list_recovering_for(ctx.hooks.current_user_id()));
}

// With `save` false the recording is deleted and the result is an empty optional; with `save` true
// it is finished and returned.
CommandResult<std::optional<store::Recording>> recordings_recover(const Context& ctx, const std::string& id,
                                                                  bool save) {
  auto root = recordings_dir(ctx);
  if (!root) return std::unexpected(root.error());
  auto owner = ctx.hooks.current_user_id();
  // Taken before the row is read, so a second call for the same recording waits, then sees the
  // status the first one left and is refused if that is no longer Recovering.
  std::lock_guard serial(recovery_mutex());
  auto found = ctx.store->get_recording_for(id, owner);
  if (!found) return std::unexpected(found.error().to_command_error());
  if (!*found) return std::unexpected(CommandError{"store.not_found", id});
  const auto& recording = **found;
  if (recording.status != store::RecordingStatus::Recovering)
    return std::unexpected(CommandError{"recording.not_recovering", "录音不在待恢复状态"});
  if (!save) {
    if (auto r = remove_recording(*ctx.store, recording, *root); !r) return std::unexpected(r.error());
    return std::optional<store::Recording>{};
  }
  auto tracks = repair_tracks(recording.dir, *root);
  // Without a usable file the row becomes Failed, which takes it out of the recoverable state; the
  // caller still gets an error.
  if (tracks.empty()) {
    if (auto r = ctx.store->set_status(id, store::RecordingStatus::Failed, std::string(kNothingText)); !r)
      return std::unexpected(r.error().to_command_error());
    return std::unexpected(CommandError{"recording.nothing_to_recover", kNothingText});
  }
  std::uint64_t longest = 0;
  // The longest track sets the duration, as the tracks may differ in length. Samples become
  // milliseconds by multiplying first, to keep the fraction of a second: at a rate of 48000, 72000
  // samples would give 1500 ms, where dividing first would give 1000.
  for (const auto& t : tracks) longest = std::max(longest, t.samples);
  auto finished =
      finalize(*ctx.store, id, recording.dir, std::move(tracks), longest * 1000 / audio::kSampleRate, *root);
  if (!finished) return std::unexpected(finished.error());
  // Reached only after the finish has been written, so a recording that failed to finish is not
  // queued.
  ctx.hooks.schedule_transcode(id);
  return std::optional<store::Recording>{std::move(*finished)};
}

}  // namespace ostrel::recorder
