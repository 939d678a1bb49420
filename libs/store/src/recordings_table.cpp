// Operations of Store on the tables recording and recording_track.
#include "ostrel/store/store.hpp"

#include "rows.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace ostrel::store {
namespace {

// row_to_recording reads these by position, so both must change together. The owner is not among
// them: it filters rows but does not reach the Recording.
#define RECORDING_COLUMNS \
  "id, title, mode, status, started_at, ended_at, duration_ms, dir, mixed_path, size_bytes, error, folder_id"
// The owner is compared as a value (unary +), not through its index: a library is
// nearly all one owner's rows and the owner-less ones, which the owner index can only
// hand over unsorted; the start index reads them in the list's own order.
#define VISIBLE_TO_OWNER "(+owner IS NULL OR +owner = ?1)"

Recording row_to_recording(sqlite::Statement& s) {
  Recording r;
  r.id = s.text(0);
  r.title = s.text(1);
  r.mode = s.text(2);
  r.status = parse_status(s.text(3));
  r.started_at = s.int64(4);
  r.ended_at = s.opt_int64(5);
  r.duration_ms = static_cast<std::uint64_t>(s.int64(6));
  r.dir = s.text(7);
  r.mixed_path = s.opt_text(8);
  r.size_bytes = static_cast<std::uint64_t>(s.int64(9));
  r.error = s.opt_text(10);
  r.folder_id = s.opt_text(11);
  return r;
}

// recording_id comes first so that attach_tracks can pick the recording before it copies the other
// columns.
#define TRACK_COLUMNS "recording_id, source, path, sample_rate, samples"

// The tracks of one recording.
StoreResult<void> load_tracks(sqlite::Connection& conn, Recording& recording) {
  // Sorted by source, the same key that attach_tracks sorts by, so a recording read alone lists
  // its tracks as it does in a list.
  auto stmt =
      rows::prepare(conn, "SELECT " TRACK_COLUMNS " FROM recording_track WHERE recording_id = ?1 ORDER BY source");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, recording.id);
  // Column 0 is skipped because the recording is already known.
  auto tracks = rows::collect<TrackRow>(*stmt, [](sqlite::Statement& s) {
    return TrackRow{s.text(1), s.text(2), static_cast<std::uint32_t>(s.int64(3)),
                    static_cast<std::uint64_t>(s.int64(4))};
  });
  if (!tracks) return std::unexpected(tracks.error());
  // Replaces whatever tracks the recording held, whereas attach_tracks appends.
  recording.tracks = std::move(*tracks);
  return {};
}

// Finds the recording that a track names among those of a list. Tracks are stored as
// their recording finishes, all of one recording together, and the list runs by start
// (either way), so a track mostly belongs to the recording of the track before or to
// one beside it in the list; only the others are looked up by id.
class RecordingFinder {
 public:
  // Keeps a reference to the list, which must outlive the finder and must not grow, shrink or be
  // reordered meanwhile: positions and views into its ids are remembered.
  explicit RecordingFinder(std::vector<Recording>& recordings) : recordings_(recordings) {}

  // Tries the last hit and its two neighbours, then the map. After a hit at position 2 it looks at
  // 2, 3 and 1. An id that is not in the list gives a null pointer and leaves the remembered
  // position alone.
  Recording* find(std::string_view id) {
    // The one before the first wraps around to past the end, and is passed over.
    for (std::size_t at : {last_, last_ + 1, last_ - 1})
      if (at < recordings_.size() && recordings_[at].id == id) return &recordings_[last_ = at];
    // Built at the first wrong guess and kept for later ones, so a run of good guesses never pays
    // for hashing the ids.
    if (by_id_.empty()) {
      by_id_.reserve(recordings_.size());
      for (std::size_t i = 0; i < recordings_.size(); ++i) by_id_.emplace(recordings_[i].id, i);
    }
    auto found = by_id_.find(id);
    if (found == by_id_.end()) return nullptr;
    // Remembering this position lets the next track of the same recording hit at the first guess.
    return &recordings_[last_ = found->second];
  }

 private:
  std::vector<Recording>& recordings_;
  // The keys are views of the id strings inside recordings_, not copies.
  std::unordered_map<std::string_view, std::size_t> by_id_;
  std::size_t last_ = 0;
};

// Hands each track a statement reads to its recording in `recordings` (tracks of other
// recordings are passed over), then puts every recording's tracks in the order of their
// source.
StoreResult<void> attach_tracks(sqlite::Statement& stmt, std::vector<Recording>& recordings) {
  RecordingFinder finder(recordings);
  for (;;) {
    auto row = stmt.step();
    if (!row) return rows::db_error(row.error());
    if (!*row) break;
    // The view points into the current row and is valid only until the next step; find compares it
    // but does not keep it.
    Recording* recording = finder.find(stmt.text_view(0));
    if (!recording) continue;
    TrackRow track{stmt.text(1), stmt.text(2), static_cast<std::uint32_t>(stmt.int64(3)),
                   static_cast<std::uint64_t>(stmt.int64(4))};
    // Checked before the track is added, so a failed column read ends with an error and not with a
    // track of wrong values.
    if (auto e = stmt.column_error()) return rows::db_error(*e);
    recording->tracks.push_back(std::move(track));
  }
  // The statements handed in by load_tracks carry no ORDER BY, so the order is made here.
  for (auto& r : recordings) std::ranges::sort(r.tracks, {}, &TrackRow::source);
  return {};
}

// The tracks of every recording of a list, in one statement: a library of thousands of
// recordings is read in two statements, not one per recording.
StoreResult<void> load_tracks(sqlite::Connection& conn, std::vector<Recording>& recordings, std::string_view where,
                              const Owner* owner, TrackRead read) {
  // With no recordings there is nothing to attach to, and the track query is spared.
  if (recordings.empty()) return {};
  // Reading the table through once costs less than one index lookup per recording
  // when the list is most of the library; a few rows picked by status are looked up.
  const std::string sql = read == TrackRead::whole_table ? "SELECT " TRACK_COLUMNS " FROM recording_track"
                                                         : "SELECT " TRACK_COLUMNS
                                                           " FROM recording_track WHERE recording_id IN "
                                                           "(SELECT id FROM recording WHERE " +
                                                               std::string(where) + ")";
  // The filtered form repeats the list's own condition in a subquery, so it needs no list of ids
  // and uses the same parameter ?1.
  auto stmt = rows::prepare(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  // The whole-table form has no ?1, so the owner is bound only when the condition is part of the
  // statement.
  if (owner && read == TrackRead::by_filter) stmt->bind(1, *owner);
  return attach_tracks(*stmt, recordings);
}

// Reads one recording with its tracks; the tracks are queried only after a hit. The statement must
// already have its parameters bound.
StoreResult<std::optional<Recording>> single(sqlite::Connection& conn, sqlite::Statement& stmt) {
  auto found = rows::first<Recording>(stmt, row_to_recording);
  if (!found || !*found) return found;
  if (auto r = load_tracks(conn, **found); !r) return std::unexpected(r.error());
  return found;
}

}  // namespace

// Runs the two statements behind the list functions: the recordings first, then their tracks.
// Condition and order are pasted into the SQL text, so they must be SQL fragments; the one value
// goes in through ?1. The condition has to contain ?1 exactly when owner is not null. The choice
// of TrackRead affects the cost, not the result, since tracks outside the list are passed over.
StoreResult<std::vector<Recording>> Store::query_recordings(std::string_view where, std::string_view order,
                                                            const Owner* owner, TrackRead read) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT " RECORDING_COLUMNS " FROM recording WHERE " + std::string(where) +
                                        " ORDER BY " + std::string(order));
  if (!stmt) return std::unexpected(stmt.error());
  if (owner) stmt->bind(1, *owner);
  auto list = rows::collect<Recording>(*stmt, row_to_recording);
  if (!list) return list;
  if (auto r = load_tracks(*lease, *list, where, owner, read); !r) return std::unexpected(r.error());
  return list;
}

// Finds the recording whoever owns it; get_recording_for adds the owner condition.
StoreResult<std::optional<Recording>> Store::get_recording(std::string_view id) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT " RECORDING_COLUMNS " FROM recording WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return single(*lease, *stmt);
}

// A recording of another owner gives an empty optional, just like an unknown id. Rows without an
// owner are visible to everyone.
StoreResult<std::optional<Recording>> Store::get_recording_for(std::string_view id, const Owner& owner) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT " RECORDING_COLUMNS " FROM recording WHERE id = ?2 AND " VISIBLE_TO_OWNER);
  if (!stmt) return std::unexpected(stmt.error());
  // VISIBLE_TO_OWNER fixes the owner as ?1, which is why the id is ?2 here.
  stmt->bind(1, owner).bind(2, id);
  return single(*lease, *stmt);
}

// The condition 1 is true for every row, so this lists all owners' recordings, newest first.
StoreResult<std::vector<Recording>> Store::list_recordings() {
  return query_recordings("1", "started_at DESC", nullptr, TrackRead::whole_table);
}

// Tracks of other owners' recordings are read too and then dropped by attach_tracks.
StoreResult<std::vector<Recording>> Store::list_recordings_for(const Owner& owner) {
  return query_recordings(VISIBLE_TO_OWNER, "started_at DESC", &owner, TrackRead::whole_table);
}

// Oldest first. Recordings in the state recovering are left out; list_recovering_for lists those
// by owner.
StoreResult<std::vector<Recording>> Store::list_unfinished() {
  return query_recordings("status IN ('recording', 'finalizing')", "started_at ASC", nullptr, TrackRead::by_filter);
}

StoreResult<std::vector<std::string>> Store::list_pending_transcodes() {
  auto lease = conn();
  // substr and = compare bytes, as file names are compared (LIKE would ignore case).
  auto stmt = rows::prepare(*lease,
                            "SELECT id FROM recording WHERE status = 'ready' AND mixed_path IS NOT NULL "
                            "AND mixed_path <> 'upload.mp3' AND substr(mixed_path, -11) <> '/upload.mp3' "
                            "ORDER BY started_at DESC");
  if (!stmt) return std::unexpected(stmt.error());
  return rows::collect<std::string>(*stmt, [](sqlite::Statement& s) { return s.text(0); });
}

StoreResult<std::vector<Recording>> Store::list_recovering_for(const Owner& owner) {
  return query_recordings("status = 'recovering' AND " VISIBLE_TO_OWNER, "started_at ASC", &owner,
                          TrackRead::by_filter);
}

// Checks access without loading the recording. An unknown id and another owner's recording give
// the same not_found error, so the caller cannot tell them apart.
StoreResult<void> Store::ensure_recording_visible(std::string_view id, const Owner& owner) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT EXISTS (SELECT 1 FROM recording WHERE id = ?2 AND " VISIBLE_TO_OWNER ")");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, owner).bind(2, id);
  auto exists = rows::first<bool>(*stmt, [](sqlite::Statement& s) { return s.int64(0) != 0; });
  if (!exists) return std::unexpected(exists.error());
  // EXISTS yields one row holding 0 or 1, so a missing recording shows as false rather than as an
  // empty result.
  if (!exists->value_or(false)) return std::unexpected(StoreError::not_found(std::string(id)));
  return {};
}

// Starts a row in the state recording. The end time, duration, mixed file and size are not set
// here; finish_recording fills them in.
StoreResult<void> Store::insert_recording_for(const NewRecording& rec, const Owner& owner) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease,
                            "INSERT INTO recording (id, title, mode, status, started_at, dir, owner) "
                            "VALUES (?1, ?2, ?3, 'recording', ?4, ?5, ?6)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, rec.id).bind(2, rec.title).bind(3, rec.mode).bind(4, rec.started_at).bind(5, rec.dir).bind(6, owner);
  return rows::run(*stmt);
}

// The error is written along with each status, so passing none clears an earlier error.
StoreResult<void> Store::set_status(std::string_view id, RecordingStatus status,
                                    const std::optional<std::string>& error) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "UPDATE recording SET status = ?2, error = ?3 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id).bind(2, status_text(status)).bind(3, error);
  return rows::run_one(*lease, *stmt, std::string(id));
}

// Marks the recording ready and replaces its tracks in one transaction, so no reader sees it ready
// with old or partial tracks. The steps run as update, clear, insert, and each returns on failure
// before the commit.
StoreResult<void> Store::finish_recording(std::string_view id, const FinishRecording& finish) {
  auto lease = conn();
  auto tx = sqlite::Transaction::begin(*lease);
  if (!tx) return rows::db_error(tx.error());
  auto update = rows::prepare(*lease,
                              "UPDATE recording SET status = 'ready', ended_at = ?2, duration_ms = ?3, "
                              "mixed_path = ?4, size_bytes = ?5, error = NULL WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  // SQLite integers are signed 64-bit, hence the casts; row_to_recording casts the values back.
  update->bind(1, id)
      .bind(2, finish.ended_at)
      .bind(3, static_cast<std::int64_t>(finish.duration_ms))
      .bind(4, finish.mixed_path)
      .bind(5, static_cast<std::int64_t>(finish.size_bytes));
  if (auto r = rows::run_one(*lease, *update, std::string(id)); !r) return r;

  // Old tracks go first, so finishing the same recording twice does not double them. An empty
  // track list leaves the recording with none.
  auto clear = rows::prepare(*lease, "DELETE FROM recording_track WHERE recording_id = ?1");
  if (!clear) return std::unexpected(clear.error());
  clear->bind(1, id);
  if (auto r = rows::run(*clear); !r) return r;

  auto insert = rows::prepare(*lease,
                              "INSERT INTO recording_track (recording_id, source, path, sample_rate, samples) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return std::unexpected(insert.error());
  for (const auto& t : finish.tracks) {
    // The statement is prepared once and reused, and must be reset before each new set of
    // bindings.
    insert->reset();
    insert->bind(1, id)
        .bind(2, t.source)
        .bind(3, t.path)
        .bind(4, static_cast<std::int64_t>(t.sample_rate))
        .bind(5, static_cast<std::int64_t>(t.samples));
    if (auto r = rows::run(*insert); !r) return r;
  }
  if (auto r = tx->commit(); !r) return rows::db_error(r.error());
  return {};
}

// Changes the mixed file and its size but not the status, duration or tracks. Once the path is
// named upload.mp3, list_pending_transcodes no longer returns the recording.
StoreResult<void> Store::set_mixed_file(std::string_view id, std::string_view path, std::uint64_t size_bytes) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "UPDATE recording SET mixed_path = ?2, size_bytes = ?3 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id).bind(2, path).bind(3, static_cast<std::int64_t>(size_bytes));
  return rows::run_one(*lease, *stmt, std::string(id));
}

StoreResult<void> Store::rename_recording(std::string_view id, std::string_view title) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "UPDATE recording SET title = ?2 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id).bind(2, title);
  return rows::run_one(*lease, *stmt, std::string(id));
}

// No folder id stores NULL, which takes the recording out of its folder.
StoreResult<void> Store::set_recording_folder(std::string_view id, const std::optional<std::string>& folder_id) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "UPDATE recording SET folder_id = ?2 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id).bind(2, folder_id);
  return rows::run_one(*lease, *stmt, std::string(id));
}

// Deletes the row whatever its status or owner; an id without a row changes nothing.
StoreResult<void> Store::delete_recording(std::string_view id) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "DELETE FROM recording WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return rows::run(*stmt);
}

// Removes the track rows but keeps the recording, which then reads back with an empty track list.
StoreResult<void> Store::clear_tracks(std::string_view id) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "DELETE FROM recording_track WHERE recording_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return rows::run(*stmt);
}

// Gives the owner every recording that has none and returns how many that were. Owned rows are
// untouched, so a second call returns 0 unless new ownerless rows have appeared.
StoreResult<std::uint64_t> Store::claim_unowned_recordings(std::string_view owner) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "UPDATE recording SET owner = ?1 WHERE owner IS NULL");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, owner);
  if (auto r = rows::run(*stmt); !r) return std::unexpected(r.error());
  // changes() reports the latest completed statement of this connection, so it must be read before
  // another write runs on it.
  return static_cast<std::uint64_t>(lease->changes());
}

}  // namespace ostrel::store
