// Operations of Store on the table outbox.
#include "ostrel/store/store.hpp"

#include "replica_rows.hpp"
#include "rows.hpp"

namespace ostrel::store {
namespace {

// The order is shared with row_to_outbox, which reads by position.
#define OUTBOX_COLUMNS "seq, kind, target_id, op, payload, state, attempts, last_error, created_at, next_attempt_at"

OutboxItem row_to_outbox(sqlite::Statement& s) {
  OutboxItem i;
  i.seq = s.int64(0);
  i.kind = s.text(1);
  i.target_id = s.text(2);
  i.op = s.text(3);
  i.payload = replica_rows::parse_payload(s.text(4));
  // Any stored text other than failed reads as Pending.
  i.state = s.text(5) == "failed" ? OutboxState::Failed : OutboxState::Pending;
  i.attempts = static_cast<std::uint32_t>(s.int64(6));
  i.last_error = s.opt_text(7);
  i.created_at = s.int64(8);
  i.next_attempt_at = s.int64(9);
  return i;
}

// Names a row for run_one: seq 12 gives outbox/12.
std::string outbox_key(std::int64_t seq) { return "outbox/" + std::to_string(seq); }

// Shows a queued change in the replica at once, so the web application sees it while
// it waits to be sent. Ops are compared byte for byte; others change nothing.
StoreResult<void> apply_local(sqlite::Connection& conn, std::string_view kind, std::string_view target_id,
                              std::string_view op, const json::Value& payload) {
  // Gives nothing when the payload is not an object, when the member is absent, and when it holds
  // something other than a string, such as null or a number.
  auto string_member = [&](const char* name) -> std::optional<std::string> {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find(name);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // A missing or null parentId is passed on as no parent, whereas a rename without a title is
  // dropped below.
  if (op == "move") return replica_rows::write_parent(conn, kind, target_id, string_member("parentId"));
  if (op == "rename") {
    auto title = string_member("title");
    // Without a string title the replica stays as it is, but this counts as success, so
    // push_outbox still queues the entry.
    if (!title) return {};
    return replica_rows::write_title(conn, kind, target_id, *title);
  }
  if (op == "delete") return replica_rows::write_locally_deleted(conn, kind, target_id, true);
  return {};
}

StoreResult<std::optional<OutboxItem>> read_item(sqlite::Connection& conn, std::int64_t seq) {
  auto stmt = rows::prepare(conn, "SELECT " OUTBOX_COLUMNS " FROM outbox WHERE seq = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, seq);
  return rows::first<OutboxItem>(*stmt, row_to_outbox);
}

// The row shows again only once no delete of it waits in the outbox any more: another
// queued delete of the same row still hides it.
StoreResult<void> undo_local_delete(sqlite::Connection& conn, std::string_view kind, std::string_view target_id) {
  auto stmt = rows::prepare(conn,
                            "UPDATE replica SET locally_deleted = 0 WHERE kind = ?1 AND id = ?2 AND NOT EXISTS "
                            "(SELECT 1 FROM outbox WHERE kind = ?1 AND target_id = ?2 AND op = 'delete')");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, kind).bind(2, target_id);
  return rows::run(*stmt);
}

// Nothing is bound here, so the statement must have no parameters, and it must select
// OUTBOX_COLUMNS in their order.
StoreResult<std::vector<OutboxItem>> list_where(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = rows::prepare(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  return rows::collect<OutboxItem>(*stmt, row_to_outbox);
}

}  // namespace

// Queues a change and returns its seq. The payload is turned into text before a connection is
// taken, so one that cannot be written as JSON fails before the database is touched.
StoreResult<std::int64_t> Store::push_outbox(std::string_view kind, std::string_view target_id, std::string_view op,
                                             const json::Value& payload, std::int64_t now) {
  auto text = dump_json(payload);
  if (!text) return std::unexpected(text.error());
  auto lease = conn();
  // The queue entry and its local application stand or fall together: an error
  // answer leaves neither behind.
  auto tx = sqlite::Transaction::begin(*lease);
  if (!tx) return rows::db_error(tx.error());
  auto insert = rows::prepare(*lease,
                              "INSERT INTO outbox (kind, target_id, op, payload, created_at, next_attempt_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
  if (!insert) return std::unexpected(insert.error());
  // The fifth value fills both created_at and next_attempt_at, so a new entry is due at once.
  insert->bind(1, kind).bind(2, target_id).bind(3, op).bind(4, *text).bind(5, now);
  if (auto r = rows::run(*insert); !r) return std::unexpected(r.error());
  // Read before apply_local, because a further insert on the same connection would replace the
  // value.
  std::int64_t seq = lease->last_insert_rowid();
  if (auto r = apply_local(*lease, kind, target_id, op, payload); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return rows::db_error(r.error());
  return seq;
}

StoreResult<std::vector<OutboxItem>> Store::list_outbox() {
  auto lease = conn();
  return list_where(*lease, "SELECT " OUTBOX_COLUMNS " FROM outbox ORDER BY seq ASC");
}

StoreResult<std::vector<OutboxItem>> Store::list_failed_outbox() {
  auto lease = conn();
  return list_where(*lease, "SELECT " OUTBOX_COLUMNS " FROM outbox WHERE state = 'failed' ORDER BY seq ASC");
}

// Counts failed entries as well as pending ones. An aggregate without GROUP BY yields one row even
// for an empty table, so the fallback 0 is a formality.
StoreResult<std::uint32_t> Store::count_outbox() {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT count(*) FROM outbox");
  if (!stmt) return std::unexpected(stmt.error());
  auto n = rows::first<std::int64_t>(*stmt, [](sqlite::Statement& s) { return s.int64(0); });
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(n->value_or(0));
}

// Returns the lowest due seq that has nothing older for the same target. If seq 4 has failed and
// seq 7 is pending for one target, 7 waits until 4 is completed or discarded, while seq 9 for
// another target can go. An older entry whose next attempt lies in the future blocks in the same
// way. The row is only read, not marked, so a second call returns it again until its state, time
// or presence changes.
StoreResult<std::optional<OutboxItem>> Store::next_due_outbox(std::int64_t now) {
  auto lease = conn();
  // Only the head of each (kind, target) queue may go, whatever the state of the
  // items before it.
  auto stmt = rows::prepare(*lease, "SELECT " OUTBOX_COLUMNS
                                    " FROM outbox AS o "
                                    "WHERE o.state = 'pending' AND o.next_attempt_at <= ?1 AND NOT EXISTS "
                                    "(SELECT 1 FROM outbox AS e WHERE e.kind = o.kind AND e.target_id = o.target_id "
                                    "AND e.seq < o.seq) ORDER BY o.seq ASC LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, now);
  return rows::first<OutboxItem>(*stmt, row_to_outbox);
}

// Keeps attempts and next_attempt_at. The entry stays in the table and holds back later ones for
// its target until retry_failed_outbox makes it pending again or it is deleted.
StoreResult<void> Store::fail_outbox(std::int64_t seq, std::string_view error) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "UPDATE outbox SET state = 'failed', last_error = ?2 WHERE seq = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, seq).bind(2, error);
  return rows::run_one(*lease, *stmt, outbox_key(seq));
}

// Puts the next attempt off by a doubling delay, in the unit of now. The SET expressions see the
// old row, so attempts 0, 1 and 2 give 2, 4 and 8; 8 gives 512, and from 9 on 1024 is cut to 600.
// The inner min and max keep the shift between 0 and 9. The state is left alone, so a failed entry
// stays failed.
StoreResult<void> Store::retry_outbox(std::int64_t seq, std::string_view error, std::int64_t now) {
  auto lease = conn();
  // One statement reads and counts the attempt, so two retries never count once.
  auto stmt = rows::prepare(*lease,
                            "UPDATE outbox SET attempts = attempts + 1, last_error = ?2, "
                            "next_attempt_at = ?3 + min(600, 2 << min(max(attempts, 0), 9)) WHERE seq = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, seq).bind(2, error).bind(3, now);
  return rows::run_one(*lease, *stmt, outbox_key(seq));
}

StoreResult<void> Store::retry_failed_outbox(std::int64_t seq, std::int64_t now) {
  auto lease = conn();
  // The state test limits this to failed entries: a pending one keeps its count and its delay.
  // With attempts back at 0, the next retry_outbox starts again from a delay of 2.
  auto stmt = rows::prepare(*lease,
                            "UPDATE outbox SET state = 'pending', attempts = 0, last_error = NULL, "
                            "next_attempt_at = ?2 WHERE seq = ?1 AND state = 'failed'");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, seq).bind(2, now);
  return rows::run(*stmt);
}

// Removes the entry and leaves the replica alone, so the change that push_outbox applied there
// stays visible.
StoreResult<void> Store::complete_outbox(std::int64_t seq) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "DELETE FROM outbox WHERE seq = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, seq);
  return rows::run(*stmt);
}

// Drops an entry and returns it, or an empty optional if the seq is unknown. Only a delete is
// undone in the replica; a discarded move or rename leaves its local effect. The entry is read
// first because its op, kind and target are needed after the row is gone.
StoreResult<std::optional<OutboxItem>> Store::discard_outbox(std::int64_t seq) {
  auto lease = conn();
  auto tx = sqlite::Transaction::begin(*lease);
  if (!tx) return rows::db_error(tx.error());
  auto item = read_item(*lease, seq);
  if (!item || !*item) return item;
  auto remove = rows::prepare(*lease, "DELETE FROM outbox WHERE seq = ?1");
  if (!remove) return std::unexpected(remove.error());
  remove->bind(1, seq);
  if (auto r = rows::run(*remove); !r) return std::unexpected(r.error());
  // Must follow the DELETE above: undo_local_delete looks for remaining deletes of the target and
  // would otherwise find this very entry and keep the row hidden.
  if ((*item)->op == "delete") {
    if (auto r = undo_local_delete(*lease, (*item)->kind, (*item)->target_id); !r) return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return rows::db_error(r.error());
  return item;
}

}  // namespace ostrel::store
