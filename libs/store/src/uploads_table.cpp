// Operations of Store on the table upload_task.
#include "ostrel/store/store.hpp"

#include "rows.hpp"

namespace ostrel::store {
namespace {

// row_to_upload reads these columns by position, so a change of order here needs the same change
// there. It is a macro so that it joins the neighbouring SQL literals at compile time.
#define UPLOAD_COLUMNS "recording_id, state, progress, remote_file_id, attempts, last_error, updated_at"

UploadTask row_to_upload(sqlite::Statement& s) {
  UploadTask t;
  t.recording_id = s.text(0);
  t.state = parse_state(s.text(1));
  t.progress = s.real(2);
  t.remote_file_id = s.opt_text(3);
  t.attempts = static_cast<std::uint32_t>(s.int64(4));
  t.last_error = s.opt_text(5);
  t.updated_at = s.int64(6);
  return t;
}

}  // namespace

// A task that comes back keeps its attempts and its remote_file_id: one that failed after 3
// attempts is pending again with 3. When the WHERE leaves a task alone the statement still
// succeeds, so the caller is not told whether anything changed.
StoreResult<void> Store::enqueue_upload(std::string_view recording_id, std::int64_t now) {
  auto lease = conn();
  // A live or finished task is left alone; a failed or cancelled one comes back.
  auto stmt = rows::prepare(*lease,
                            "INSERT INTO upload_task (recording_id, state, progress, attempts, updated_at) "
                            "VALUES (?1, 'pending', 0, 0, ?2) "
                            "ON CONFLICT (recording_id) DO UPDATE SET state = 'pending', progress = 0, "
                            "last_error = NULL, updated_at = excluded.updated_at "
                            "WHERE upload_task.state IN ('failed', 'cancelled')");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, recording_id).bind(2, now);
  return rows::run(*stmt);
}

// Requeues only if the task is still as the caller last saw it. State alone would not show that: a
// task seen as failed with 2 attempts may since have been claimed and failed again, and its count
// of 3 then makes this return false instead of resetting the newer failure.
StoreResult<bool> Store::requeue_upload(std::string_view recording_id, UploadState expected_state,
                                        std::uint32_t expected_attempts, std::int64_t now) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease,
                            "UPDATE upload_task SET state = 'pending', progress = 0, last_error = NULL, "
                            "updated_at = ?4 WHERE recording_id = ?1 AND state = ?2 AND attempts = ?3");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, recording_id)
      .bind(2, state_text(expected_state))
      .bind(3, static_cast<std::int64_t>(expected_attempts))
      .bind(4, now);
  if (auto r = rows::run(*stmt); !r) return std::unexpected(r.error());
  // The count belongs to the connection's latest change, so it is read under the same lease,
  // before another statement can replace it.
  return lease->changes() == 1;
}

// Moves a pending task to uploading and gives an ownerless recording to the claimer, both in one
// transaction. The result is false, not an error, when the task is not pending, the recording does
// not exist or it belongs to another owner. Of two claims on one task the second finds it
// uploading and gets false.
StoreResult<bool> Store::claim_upload(std::string_view recording_id, std::string_view owner, std::int64_t now) {
  auto lease = conn();
  auto tx = sqlite::Transaction::begin(*lease);
  if (!tx) return rows::db_error(tx.error());
  auto claim = rows::prepare(*lease,
                             "UPDATE upload_task SET state = 'uploading', progress = 0, last_error = NULL, "
                             "attempts = attempts + 1, updated_at = ?3 "
                             "WHERE recording_id = ?1 AND state = 'pending' AND EXISTS "
                             "(SELECT 1 FROM recording WHERE id = ?1 AND (owner IS NULL OR owner = ?2))");
  if (!claim) return std::unexpected(claim.error());
  claim->bind(1, recording_id).bind(2, owner).bind(3, now);
  if (auto r = rows::run(*claim); !r) return std::unexpected(r.error());
  // Taken before the adoption below runs, whose own count would replace it; that count is 0 when
  // the recording already belongs to this owner, which is still a valid claim.
  bool claimed = lease->changes() == 1;
  if (claimed) {
    auto adopt = rows::prepare(*lease, "UPDATE recording SET owner = ?2 WHERE id = ?1 AND owner IS NULL");
    // Returning here leaves the transaction uncommitted, so the task does not stay in uploading
    // without its recording having been adopted.
    if (!adopt) return std::unexpected(adopt.error());
    adopt->bind(1, recording_id).bind(2, owner);
    if (auto r = rows::run(*adopt); !r) return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return rows::db_error(r.error());
  return claimed;
}

// Sets the state whatever it was before, unlike requeue_upload and claim_upload. A null
// remote_file_id keeps the stored one, but a null last_error clears the stored error. claim_upload
// has already counted an attempt, so count_attempt after a claim adds a second one.
StoreResult<void> Store::update_upload(std::string_view recording_id, const UploadUpdate& u) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease,
                            "UPDATE upload_task SET state = ?2, progress = ?3, "
                            "remote_file_id = COALESCE(?4, remote_file_id), last_error = ?5, "
                            "attempts = attempts + ?6, updated_at = ?7 WHERE recording_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, recording_id)
      .bind(2, state_text(u.state))
      .bind(3, u.progress)
      .bind(4, u.remote_file_id)
      .bind(5, u.last_error)
      .bind(6, static_cast<std::int64_t>(u.count_attempt ? 1 : 0))
      .bind(7, u.now);
  return rows::run_one(*lease, *stmt, std::string(recording_id));
}

StoreResult<std::vector<UploadTask>> Store::list_uploads() {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT " UPLOAD_COLUMNS " FROM upload_task ORDER BY updated_at DESC");
  if (!stmt) return std::unexpected(stmt.error());
  return rows::collect<UploadTask>(*stmt, row_to_upload);
}

// Recordings without an owner show up for every owner. If the owner is bound as NULL, "owner = ?1"
// is never true in SQL and only the ownerless ones remain. A task whose recording row does not
// exist is left out here, though list_uploads returns it.
StoreResult<std::vector<UploadTask>> Store::list_uploads_for(const Owner& owner) {
  auto lease = conn();
  // One look-up by key per task: an IN list would gather every visible recording's id
  // on each call, which a library of thousands makes the whole cost of the list.
  auto stmt = rows::prepare(*lease, "SELECT " UPLOAD_COLUMNS
                                    " FROM upload_task WHERE EXISTS "
                                    "(SELECT 1 FROM recording WHERE id = upload_task.recording_id "
                                    "AND (owner IS NULL OR owner = ?1)) ORDER BY updated_at DESC");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, owner);
  return rows::collect<UploadTask>(*stmt, row_to_upload);
}

}  // namespace ostrel::store
