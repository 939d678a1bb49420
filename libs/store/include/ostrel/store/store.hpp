// The system's only access to SQLite: one connection behind one mutex, with a typed
// operation per use of every table. The same type opens the global "ostrel.db" and each
// user's "replica.db"; both carry the whole schema and each uses only its own tables.
//
// Every operation holds the mutex from its first statement to its last, so operations
// on one store never interleave; none spans two, so a caller that checks and then
// changes may find the row changed in between.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/store/audio_cache.hpp"
#include "ostrel/store/error.hpp"
#include "ostrel/store/outbox.hpp"
#include "ostrel/store/recording.hpp"
#include "ostrel/store/replica.hpp"
#include "ostrel/store/setting_value.hpp"
#include "ostrel/sqlite/sqlite.hpp"
#include "ostrel/store/upload.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::store {

// A user id, or none for "nobody signed in" (only owner-less rows are visible then).
using Owner = std::optional<std::string>;

// What the new file holds of one table of a file set aside.
struct SalvagedTable {
  std::string table;
  std::int64_t rows = 0;  // rows carried into the new file
  bool complete = true;   // false: some rows could not be read, or referenced what could not
};

// A damaged database file that the open moved aside, with its journal files, before
// it made a new one in its place and carried into it what could still be read.
struct SetAside {
  std::filesystem::path file;           // the database's own name, where the new one is now
  std::filesystem::path moved_to;       // "<name>.damaged-<UTC time>", kept for the user
  std::string damage;                   // what SQLite's integrity check found
  std::int64_t at_ms = 0;               // Unix ms
  std::vector<SalvagedTable> salvaged;  // the tables carried, in the order they were
};

// How a list of recordings finds their tracks: by the list's own filter (a few rows
// picked by status), or by reading the whole track table once (the library, most of
// the file).
enum class TrackRead { by_filter, whole_table };

class Store {
 public:
  // Creates missing parent folders, opens or creates the file and brings its schema to
  // the current version. A file written by a newer schema is refused untouched. A file
  // whose header or schema cannot be read (not a database at all), or an empty file
  // where a database was, is moved aside and a new one made, with an error
  // in the log and `set_aside()` set; the rows of the damaged file that can still be
  // read are carried into the new one, except the replica, which the service restores.
  static StoreResult<std::shared_ptr<Store>> open(const std::filesystem::path& path);
  const std::optional<SetAside>& set_aside() const { return set_aside_; }
  // SQLite's quick check of the whole file, whose time grows with it: the open checks
  // only the header and the schema, and the owner runs this once, off the start's
  // path. It reads on a connection of its own, so the store serves meanwhile. A
  // damaged file is set aside and made anew as at the open, its readable rows carried
  // over, and the store goes on with the new one; that set-aside is answered (and
  // `set_aside()` then holds it). After an open that set a file aside, the first call
  // answers that one instead of checking the new file. Only the first call checks.
  StoreResult<std::optional<SetAside>> check_integrity();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Exclusive use of the connection while the lease lives.
  class Lease {
   public:
    sqlite::Connection& operator*() const { return *conn_; }
    sqlite::Connection* operator->() const { return conn_; }

   private:
    friend class Store;
    Lease(std::mutex& m, sqlite::Connection& c) : lock_(m), conn_(&c) {}
    std::unique_lock<std::mutex> lock_;
    sqlite::Connection* conn_;
  };
  Lease conn();

  // Recordings. The `_for` reads see the rows whose owner is NULL or equals `owner`.
  StoreResult<std::optional<Recording>> get_recording(std::string_view id);
  StoreResult<std::optional<Recording>> get_recording_for(std::string_view id, const Owner& owner);
  StoreResult<std::vector<Recording>> list_recordings();  // newest start first
  StoreResult<std::vector<Recording>> list_recordings_for(const Owner& owner);
  // "recording" and "finalizing" rows of every owner, oldest start first.
  StoreResult<std::vector<Recording>> list_unfinished();
  // The ids of the ready recordings whose mixed file is not named "upload.mp3", newest
  // start first: what a transcode sweep has to look at, found through the status index.
  StoreResult<std::vector<std::string>> list_pending_transcodes();
  StoreResult<std::vector<Recording>> list_recovering_for(const Owner& owner);  // oldest first
  StoreResult<void> ensure_recording_visible(std::string_view id, const Owner& owner);

  StoreResult<void> insert_recording_for(const NewRecording& recording, const Owner& owner);
  StoreResult<void> set_status(std::string_view id, RecordingStatus status, const std::optional<std::string>& error);
  // Status ready with the end data and exactly the given tracks, in one transaction.
  StoreResult<void> finish_recording(std::string_view id, const FinishRecording& finish);
  StoreResult<void> set_mixed_file(std::string_view id, std::string_view path, std::uint64_t size_bytes);
  StoreResult<void> rename_recording(std::string_view id, std::string_view title);
  StoreResult<void> set_recording_folder(std::string_view id, const std::optional<std::string>& folder_id);
  // Its tracks and upload task go with it. A missing id is no error.
  StoreResult<void> delete_recording(std::string_view id);
  StoreResult<void> clear_tracks(std::string_view id);
  // Gives every owner-less recording to `owner`; the number of rows changed.
  StoreResult<std::uint64_t> claim_unowned_recordings(std::string_view owner);

  // Upload tasks (times Unix ms).
  StoreResult<void> enqueue_upload(std::string_view recording_id, std::int64_t now);
  // Back to pending only when the task is still in the state and claim the caller saw.
  StoreResult<bool> requeue_upload(std::string_view recording_id, UploadState expected_state,
                                   std::uint32_t expected_attempts, std::int64_t now);
  // Of two claims of one pending task exactly one wins; the claimant becomes the
  // recording's owner when it had none.
  StoreResult<bool> claim_upload(std::string_view recording_id, std::string_view owner, std::int64_t now);
  StoreResult<void> update_upload(std::string_view recording_id, const UploadUpdate& update);
  StoreResult<std::vector<UploadTask>> list_uploads();  // latest change first
  StoreResult<std::vector<UploadTask>> list_uploads_for(const Owner& owner);

  // Settings: one compact JSON text per key, object members in ascending byte order.
  StoreResult<std::optional<std::string>> get_setting_text(std::string_view key);
  StoreResult<void> set_setting_text(std::string_view key, std::string_view value_json);
  template <class T>
  StoreResult<std::optional<T>> get_setting(std::string_view key);
  template <class T>
  StoreResult<void> set_setting(std::string_view key, const T& value);

  // Cached-audio index (times Unix s). The store never touches the files.
  StoreResult<std::optional<CachedAudio>> audio_cache_get(std::string_view file_id, std::int64_t now);
  StoreResult<void> audio_cache_put(std::string_view file_id, std::string_view path, std::uint64_t size_bytes,
                                    std::int64_t now);
  // Deletes least recently used rows (then oldest) until the total is at most the
  // limit, sparing `protected_id`; returns the deleted rows in eviction order.
  StoreResult<std::vector<CachedAudio>> audio_cache_evict(std::uint64_t limit_bytes,
                                                          const std::optional<std::string>& protected_id);
  StoreResult<std::uint64_t> audio_cache_total();  // saturates at the largest value
  StoreResult<void> audio_cache_remove(std::string_view file_id);

  // Replica of the user's cloud items (times Unix s).
  StoreResult<std::optional<ReplicaEntry>> get_replica(std::string_view kind, std::string_view id);
  // Rows of the kind not locally deleted, under `parent_id` when one is given;
  // latest write first, then by id.
  StoreResult<std::vector<ReplicaEntry>> list_replica(std::string_view kind,
                                                      const std::optional<std::string>& parent_id);
  StoreResult<std::vector<ReplicaEntry>> list_locally_deleted(std::string_view kind);  // latest write first
  StoreResult<std::vector<ReplicaEntry>> list_replica_all();                           // by kind, then id
  // The texts of the rows of `kind` with these ids, in their order, in one hold of the
  // connection; none for an id without a row.
  StoreResult<std::vector<std::optional<ReplicaText>>> get_replica_texts(std::string_view kind,
                                                                         std::span<const std::string> ids);
  StoreResult<std::vector<ReplicaText>> list_replica_texts();  // every row, by kind, then id
  // Replaces the list fields and keeps the body and the locally-deleted mark.
  StoreResult<void> upsert_replica(const ReplicaItem& item, std::int64_t now);
  // Stores a whole list in one transaction. When an item fails, the items before it
  // stay stored, the rest are not written, and the item's error is the answer.
  // Otherwise the ids written, grouped by kind in ascending order.
  StoreResult<std::vector<ReplicaChange>> upsert_replica_items(std::span<const ReplicaItem> items, std::int64_t now);
  // Writes the body; an item not stored yet gets a placeholder row (empty title, null
  // payload), while a row stored meanwhile by anyone keeps its list fields.
  StoreResult<void> set_replica_body_or_placeholder(std::string_view kind, std::string_view id, std::string_view body,
                                                    std::int64_t now);
  // The setters below change nothing and report no error when the row is missing.
  StoreResult<void> set_replica_title(std::string_view kind, std::string_view id, std::string_view title);
  StoreResult<void> set_replica_parent(std::string_view kind, std::string_view id,
                                       const std::optional<std::string>& parent_id);
  StoreResult<void> set_replica_locally_deleted(std::string_view kind, std::string_view id, bool deleted);
  StoreResult<void> delete_replica(std::string_view kind, std::string_view id);
  // Deletes the rows in scope (the kind, under `parent_id` when given) whose ids the
  // service no longer lists, in one transaction; the deleted ids.
  StoreResult<std::vector<std::string>> reconcile_replica(std::string_view kind,
                                                          const std::optional<std::string>& parent_id,
                                                          const std::vector<std::string>& remote_ids);

  // Outbox of changes made offline (times Unix s).
  // Queues the change, due now, and applies "move", "rename" and "delete" to its
  // replica row, all in one transaction; the new item's seq.
  StoreResult<std::int64_t> push_outbox(std::string_view kind, std::string_view target_id, std::string_view op,
                                        const json::Value& payload, std::int64_t now);
  StoreResult<std::vector<OutboxItem>> list_outbox();         // by seq
  StoreResult<std::vector<OutboxItem>> list_failed_outbox();  // by seq
  StoreResult<std::uint32_t> count_outbox();
  // The pending, due item of smallest seq that heads the queue of its kind and target.
  StoreResult<std::optional<OutboxItem>> next_due_outbox(std::int64_t now);
  StoreResult<void> fail_outbox(std::int64_t seq, std::string_view error);
  // Counts the attempt and postpones the item by 2^(attempts+1) s, at most 600 s.
  StoreResult<void> retry_outbox(std::int64_t seq, std::string_view error, std::int64_t now);
  // A failed item becomes pending and due with a fresh count; others stay as they are.
  StoreResult<void> retry_failed_outbox(std::int64_t seq, std::int64_t now);
  StoreResult<void> complete_outbox(std::int64_t seq);
  // Removes the item and, for a "delete", takes back the local delete of its row unless
  // another delete of that row still waits, in one transaction; the item as it was, or
  // none.
  StoreResult<std::optional<OutboxItem>> discard_outbox(std::int64_t seq);

 private:
  Store(sqlite::Connection conn, std::filesystem::path path) : conn_(std::move(conn)), path_(std::move(path)) {}
  // The recordings matching `where` (its one parameter, ?1, is the owner when given) in
  // `order`, with their tracks, found as `read` says.
  StoreResult<std::vector<Recording>> query_recordings(std::string_view where, std::string_view order,
                                                       const Owner* owner, TrackRead read);

  sqlite::Connection conn_;
  std::filesystem::path path_;
  std::mutex mutex_;
  std::optional<SetAside> set_aside_;
  std::atomic<bool> checked_{false};
};

// The setting under which the web application finds the last database set aside, to
// tell the user; it writes null there once it has. {"file", "movedTo", "at", "saved":
// rows carried per table, "incomplete": the tables of which some rows could not be
// read, "adopted": recording folders taken back that no saved row named}.
inline constexpr std::string_view kSetAsideNoticeKey = "store.set-aside";
// Writes that notice into the settings of `global`; a failure is logged.
void post_set_aside_notice(Store& global, const SetAside& aside, std::uint64_t adopted_folders = 0);

// Writes a value as the store keeps JSON: compact, object members sorted by name.
StoreResult<std::string> dump_json(const json::Value& value);

template <class T>
StoreResult<std::optional<T>> Store::get_setting(std::string_view key) {
  auto text = get_setting_text(key);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<T>{};
  auto value = json::parse_strict(**text);
  if (!value) return std::unexpected(StoreError::json(value.error()));
  auto typed = json::read<T>(*value);
  if (!typed) return std::unexpected(StoreError::json(typed.error()));
  return std::optional<T>{std::move(*typed)};
}

template <class T>
StoreResult<void> Store::set_setting(std::string_view key, const T& value) {
  auto text = dump_json(setting_json(value));
  if (!text) return std::unexpected(text.error());
  return set_setting_text(key, *text);
}

}  // namespace ostrel::store
