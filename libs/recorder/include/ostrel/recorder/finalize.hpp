// Turning the track files of a recording whose capture has ended into a finished
// recording, and the recovery of recordings that an earlier run left unfinished.
#pragma once

#include "ostrel/audio/session.hpp"
#include "ostrel/base/command_error.hpp"
#include "ostrel/recorder/context.hpp"
#include "ostrel/store/recording.hpp"
#include "ostrel/store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::recorder {

// Marks the row finalizing, picks the mixed file (the one track's own file, or a fresh
// "mixed.wav" mixed from the tracks), completes the row as ready and reads it back.
// When a step after the marking fails, the row keeps its audio reachable: recovering
// with the error text while a track holds samples, failed otherwise.
// Files are touched only inside `recordings_dir`.
CommandResult<store::Recording> finalize(store::Store& store, const std::string& id, const std::filesystem::path& dir,
                                         std::vector<store::TrackRow> tracks, std::uint64_t duration_ms,
                                         const std::filesystem::path& recordings_dir);

// The track rows of a stopped session, in its order.
std::vector<store::TrackRow> track_rows(const std::vector<audio::TrackInfo>& tracks);

// Repairs the headers of "mic.wav" and "system.wav" in the folder, where they exist,
// and answers their rows in that order.
std::vector<store::TrackRow> repair_tracks(const std::filesystem::path& dir,
                                           const std::filesystem::path& recordings_dir);

// Run once at start-up, before anything else uses the store: every recording still
// recording or finalizing gets its headers repaired and the status recovering.
void mark_unfinished_for_recovery(store::Store& store, const std::filesystem::path& recordings_dir);

CommandResult<std::vector<store::Recording>> recordings_list_recovering(const Context& ctx);
// save: finalize from the repaired track files; otherwise delete folder and row. The
// answer is the finished recording, or none for a discard.
CommandResult<std::optional<store::Recording>> recordings_recover(const Context& ctx, const std::string& id, bool save);

}  // namespace ostrel::recorder
