// Operations of Store on the table replica.
#include "ostrel/store/store.hpp"

#include "replica_rows.hpp"
#include "rows.hpp"

#include <map>
#include <unordered_set>

namespace ostrel::store {

namespace replica_rows {

// The parse error is dropped rather than returned, so one row with a bad payload does not end a
// whole list read through row_to_entry.
json::Value parse_payload(const std::string& text) {
  auto value = json::parse_strict(text);
  return value ? std::move(*value) : json::Value(nullptr);
}

namespace {
// Every statement passed here has to use ?1 for kind, ?2 for id and ?3 for the new value. An
// UPDATE that matches no row still succeeds, because rows::run does not look at the number of
// changed rows. The connection comes from the caller, so the write joins a transaction already
// open on it.
StoreResult<void> write(sqlite::Connection& conn, std::string_view sql, std::string_view kind, std::string_view id,
                        auto value) {
  auto stmt = rows::prepare(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, kind).bind(2, id).bind(3, value);
  return rows::run(*stmt);
}
}  // namespace

StoreResult<void> write_title(sqlite::Connection& conn, std::string_view kind, std::string_view id,
                              std::string_view title) {
  return write(conn, "UPDATE replica SET title = ?3 WHERE kind = ?1 AND id = ?2", kind, id, title);
}

StoreResult<void> write_parent(sqlite::Connection& conn, std::string_view kind, std::string_view id,
                               const std::optional<std::string>& parent_id) {
  return write(conn, "UPDATE replica SET parent_id = ?3 WHERE kind = ?1 AND id = ?2", kind, id, parent_id);
}

// Marks the row and keeps its data, so passing false later brings it back into list_replica, which
// filters on this flag.
StoreResult<void> write_locally_deleted(sqlite::Connection& conn, std::string_view kind, std::string_view id,
                                        bool deleted) {
  return write(conn, "UPDATE replica SET locally_deleted = ?3 WHERE kind = ?1 AND id = ?2", kind, id, deleted);
}

}  // namespace replica_rows

namespace {

// row_to_entry reads these columns by index, so a change of order here needs the same change
// there. It is a macro so that it can be joined to the SQL literals around it.
#define REPLICA_COLUMNS "kind, id, parent_id, title, payload, body, remote_updated_at, synced_at, locally_deleted"

// Columns are not checked one by one: rows::collect and rows::first ask the statement for a column
// error once this returns, and drop the entry if there is one.
ReplicaEntry row_to_entry(sqlite::Statement& s) {
  ReplicaEntry e;
  e.item.kind = s.text(0);
  e.item.id = s.text(1);
  e.item.parent_id = s.opt_text(2);
  e.item.title = s.text(3);
  e.item.payload = replica_rows::parse_payload(s.text(4));
  e.body = s.opt_text(5);
  e.item.remote_updated_at = s.opt_int64(6);
  e.synced_at = s.int64(7);
  e.locally_deleted = s.int64(8) != 0;
  return e;
}

// Expects kind, id, title and body in that order, as list_replica_texts selects them.
ReplicaText row_to_text(sqlite::Statement& s) { return {s.text(0), s.text(1), s.text(2), s.opt_text(3)}; }

// On conflict, body and locally_deleted are not in the SET list, so a row that has a body and is
// marked deleted keeps both when a newer item arrives. A new row gets the table's defaults for
// them, NULL and 0.
constexpr std::string_view upsert_sql =
    "INSERT INTO replica (kind, id, parent_id, title, payload, remote_updated_at, synced_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (kind, id) DO UPDATE SET "
    "parent_id = excluded.parent_id, title = excluded.title, payload = excluded.payload, "
    "remote_updated_at = excluded.remote_updated_at, synced_at = excluded.synced_at";

// The payload is serialized first, so an item that cannot be written as JSON fails before the
// statement is touched. The reset lets a batch reuse one statement: SQLite refuses new bindings on
// one that has been stepped and not reset.
StoreResult<void> upsert_with(sqlite::Statement& stmt, const ReplicaItem& item, std::int64_t now) {
  auto payload = dump_json(item.payload);
  if (!payload) return std::unexpected(payload.error());
  stmt.reset();
  stmt.bind(1, item.kind)
      .bind(2, item.id)
      .bind(3, item.parent_id)
      .bind(4, item.title)
      .bind(5, *payload)
      .bind(6, item.remote_updated_at)
      .bind(7, now);
  return rows::run(stmt);
}

StoreResult<std::vector<ReplicaEntry>> list_where(sqlite::Connection& conn, std::string_view sql, auto... binds) {
  auto stmt = rows::prepare(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  // The fold runs from left to right, so the first argument goes to ?1 and the second to ?2. With
  // no arguments, as from list_replica_all, nothing is bound.
  int index = 0;
  (stmt->bind(++index, binds), ...);
  return rows::collect<ReplicaEntry>(*stmt, row_to_entry);
}

}  // namespace

// Also finds rows marked as locally deleted, unlike list_replica. A row that does not exist gives
// an empty optional, not an error.
StoreResult<std::optional<ReplicaEntry>> Store::get_replica(std::string_view kind, std::string_view id) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT " REPLICA_COLUMNS " FROM replica WHERE kind = ?1 AND id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, kind).bind(2, id);
  return rows::first<ReplicaEntry>(*stmt, row_to_entry);
}

// Without a parent this lists the whole kind, children included, not just the rows that have no
// parent. Items stored in one batch share the same synced_at, so the id decides their order and
// keeps it stable.
StoreResult<std::vector<ReplicaEntry>> Store::list_replica(std::string_view kind,
                                                           const std::optional<std::string>& parent_id) {
  auto lease = conn();
  if (parent_id)
    return list_where(*lease,
                      "SELECT " REPLICA_COLUMNS
                      " FROM replica WHERE kind = ?1 AND parent_id = ?2 "
                      "AND locally_deleted = 0 ORDER BY synced_at DESC, id ASC",
                      kind, std::string_view(*parent_id));
  return list_where(*lease,
                    "SELECT " REPLICA_COLUMNS
                    " FROM replica WHERE kind = ?1 AND locally_deleted = 0 "
                    "ORDER BY synced_at DESC, id ASC",
                    kind);
}

// Returns the rows of this kind that list_replica hides, whatever their parent.
StoreResult<std::vector<ReplicaEntry>> Store::list_locally_deleted(std::string_view kind) {
  auto lease = conn();
  return list_where(*lease,
                    "SELECT " REPLICA_COLUMNS
                    " FROM replica WHERE kind = ?1 AND locally_deleted <> 0 "
                    "ORDER BY synced_at DESC",
                    kind);
}

StoreResult<std::vector<ReplicaEntry>> Store::list_replica_all() {
  auto lease = conn();
  return list_where(*lease, "SELECT " REPLICA_COLUMNS " FROM replica ORDER BY kind ASC, id ASC");
}

// The result lines up with ids, one slot for each, empty where there is no row. For ids a, x, a
// with x unknown it holds a text, an empty slot and the same text again. Rows marked as locally
// deleted are included.
StoreResult<std::vector<std::optional<ReplicaText>>> Store::get_replica_texts(std::string_view kind,
                                                                              std::span<const std::string> ids) {
  auto lease = conn();
  // One read transaction for all of them, rather than one per row.
  auto tx = sqlite::Transaction::begin(*lease);
  if (!tx) return rows::db_error(tx.error());
  // Kind and id are the ones asked for: only the texts are read.
  auto stmt = rows::prepare(*lease, "SELECT title, body FROM replica WHERE kind = ?1 AND id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::optional<ReplicaText>> texts;
  texts.reserve(ids.size());
  for (const auto& id : ids) {
    stmt->reset();
    stmt->bind(1, kind).bind(2, id);
    auto text = rows::first<ReplicaText>(*stmt, [&](sqlite::Statement& s) {
      return ReplicaText{std::string(kind), id, s.text(0), s.opt_text(1)};
    });
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  // rows::first steps just once, so the last lookup may still be on its row. Resetting ends that
  // read, which would otherwise hold the read transaction open past the commit.
  stmt->reset();
  if (auto r = tx->commit(); !r) return rows::db_error(r.error());
  return texts;
}

// Covers all kinds, including rows marked as locally deleted, without loading or parsing any
// payload.
StoreResult<std::vector<ReplicaText>> Store::list_replica_texts() {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT kind, id, title, body FROM replica ORDER BY kind ASC, id ASC");
  if (!stmt) return std::unexpected(stmt.error());
  return rows::collect<ReplicaText>(*stmt, row_to_text);
}

StoreResult<void> Store::upsert_replica(const ReplicaItem& item, std::int64_t now) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, upsert_sql);
  if (!stmt) return std::unexpected(stmt.error());
  return upsert_with(*stmt, item, now);
}

// Gives one change per kind, with ids in input order: items (b, 1), (a, 2), (b, 3) become a with
// 2, then b with 1 and 3. Nothing is compared with the stored row, so an unchanged item is listed
// too, and one passed twice appears twice.
StoreResult<std::vector<ReplicaChange>> Store::upsert_replica_items(std::span<const ReplicaItem> items,
                                                                    std::int64_t now) {
  // Returns before a connection is leased or a transaction begun.
  if (items.empty()) return std::vector<ReplicaChange>{};
  auto lease = conn();
  auto tx = sqlite::Transaction::begin(*lease);
  if (!tx) return rows::db_error(tx.error());
  auto stmt = rows::prepare(*lease, upsert_sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::map<std::string, std::vector<std::string>> ids_by_kind;  // kinds in ascending byte order
  for (const auto& item : items) {
    if (auto r = upsert_with(*stmt, item, now); !r) {
      // A failed statement undoes only itself: what came before is still committed.
      (void)tx->commit();
      return std::unexpected(r.error());
    }
    ids_by_kind[item.kind].push_back(item.id);
  }
  if (auto r = tx->commit(); !r) return rows::db_error(r.error());
  // Built after the commit has succeeded, so no change is reported for rows whose commit failed.
  std::vector<ReplicaChange> changes;
  for (auto& [kind, ids] : ids_by_kind) changes.push_back({kind, std::move(ids), {}});
  return changes;
}

// An existing row keeps its title, parent, payload and deleted mark. A missing one is created with
// an empty title and the payload text null, which parse_payload reads as a null value; a later
// upsert fills those in and leaves the body alone.
StoreResult<void> Store::set_replica_body_or_placeholder(std::string_view kind, std::string_view id,
                                                         std::string_view body, std::int64_t now) {
  auto lease = conn();
  // One statement, so a row that another call stored in the meantime is never
  // overwritten by the placeholder.
  auto stmt = rows::prepare(*lease,
                            "INSERT INTO replica (kind, id, parent_id, title, payload, body, synced_at) "
                            "VALUES (?1, ?2, NULL, '', 'null', ?3, ?4) ON CONFLICT (kind, id) DO UPDATE SET "
                            "body = excluded.body, synced_at = excluded.synced_at");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, kind).bind(2, id).bind(3, body).bind(4, now);
  return rows::run(*stmt);
}

// Leaves synced_at as it was, so a renamed row keeps its place in the order of list_replica.
StoreResult<void> Store::set_replica_title(std::string_view kind, std::string_view id, std::string_view title) {
  auto lease = conn();
  return replica_rows::write_title(*lease, kind, id, title);
}

StoreResult<void> Store::set_replica_parent(std::string_view kind, std::string_view id,
                                            const std::optional<std::string>& parent_id) {
  auto lease = conn();
  return replica_rows::write_parent(*lease, kind, id, parent_id);
}

StoreResult<void> Store::set_replica_locally_deleted(std::string_view kind, std::string_view id, bool deleted) {
  auto lease = conn();
  return replica_rows::write_locally_deleted(*lease, kind, id, deleted);
}

// Removes the row itself, body included, where set_replica_locally_deleted just marks it. Deleting
// a row that does not exist succeeds.
StoreResult<void> Store::delete_replica(std::string_view kind, std::string_view id) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "DELETE FROM replica WHERE kind = ?1 AND id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, kind).bind(2, id);
  return rows::run(*stmt);
}

// Deletes the rows in scope that remote_ids does not name and returns their ids; it adds nothing.
// With a, b and c stored and a, c and d remote, b is deleted and d is ignored. An empty remote_ids
// clears the whole scope: the children of parent_id, or the entire kind without one. Unlike
// upsert_replica_items, a failed statement returns without committing.
StoreResult<std::vector<std::string>> Store::reconcile_replica(std::string_view kind,
                                                               const std::optional<std::string>& parent_id,
                                                               const std::vector<std::string>& remote_ids) {
  const std::unordered_set<std::string> keep(remote_ids.begin(), remote_ids.end());
  auto lease = conn();
  auto tx = sqlite::Transaction::begin(*lease);
  if (!tx) return rows::db_error(tx.error());
  auto select = rows::prepare(*lease, parent_id ? "SELECT id FROM replica WHERE kind = ?1 AND parent_id = ?2"
                                                : "SELECT id FROM replica WHERE kind = ?1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, kind);
  // Bound under the same condition that chose the SQL, since the shorter query has no ?2.
  if (parent_id) select->bind(2, *parent_id);
  // All ids are read before the first delete, so the table does not change under a running SELECT.
  auto in_scope = rows::collect<std::string>(*select, [](sqlite::Statement& s) { return s.text(0); });
  if (!in_scope) return std::unexpected(in_scope.error());

  auto remove = rows::prepare(*lease, "DELETE FROM replica WHERE kind = ?1 AND id = ?2");
  if (!remove) return std::unexpected(remove.error());
  std::vector<std::string> deleted;
  for (auto& id : *in_scope) {
    if (keep.contains(id)) continue;
    remove->reset();
    remove->bind(1, kind).bind(2, id);
    if (auto r = rows::run(*remove); !r) return std::unexpected(r.error());
    deleted.push_back(std::move(id));
  }
  if (auto r = tx->commit(); !r) return rows::db_error(r.error());
  return deleted;
}

}  // namespace ostrel::store
