/*
 * Presents rows held in memory to SQLite as a virtual table. `register_table` passes the address
 * of the caller's span as client data, `connect` stores it in a `Table`, and the callbacks read
 * through it each time, so assigning a new span changes what the next scan shows. A scan runs as
 * `open`, `filter`, then `eof`, `column` or `rowid`, and `next` until `eof` holds. The span object
 * must outlive the connection's use of the table, and its contents must not change during a scan.
 */
#include "batch_table.hpp"

#include <sqlite3.h>

#include <new>

namespace ostrel::search::batch {

namespace {

// Same order as the column list declared in `connect`, because SQLite asks `column` by zero-based
// position: title is 4.
enum Column { kCommand, kDoc, kKind, kId, kTitle, kBody };

struct Table {
  // Must stay the first member: the callbacks cast the `sqlite3_vtab` pointer back to `Table`.
  sqlite3_vtab base{};
  const std::span<const Row>* rows = nullptr;
};

struct Cursor {
  sqlite3_vtab_cursor base{};
  std::size_t at = 0;
};

const std::span<const Row>& rows_of(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<Table*>(cursor->pVtab)->rows;
}

int connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  if (int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(command, doc, kind, id, title, body)"); rc != SQLITE_OK)
    return rc;
  auto* table = new (std::nothrow) Table;
  if (!table) return SQLITE_NOMEM;
  table->rows = static_cast<const std::span<const Row>*>(aux);
  *out = &table->base;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* table) {
  delete reinterpret_cast<Table*>(table);
  return SQLITE_OK;
}

// No constraint narrows a scan; a scan comes in rowid order.
int best_index(sqlite3_vtab* table, sqlite3_index_info* info) {
  const auto rows = static_cast<double>(reinterpret_cast<Table*>(table)->rows->size());
  // Adding one keeps both estimates above zero when a statement is prepared while the span is
  // empty.
  info->estimatedCost = rows + 1;
  info->estimatedRows = static_cast<sqlite3_int64>(rows) + 1;
  if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 && !info->aOrderBy[0].desc) info->orderByConsumed = 1;
  return SQLITE_OK;
}

int open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = new (std::nothrow) Cursor;
  if (!cursor) return SQLITE_NOMEM;
  *out = &cursor->base;
  return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<Cursor*>(cursor);
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  // SQLite may call this repeatedly on one cursor, as for the inner side of a join, so each call
  // rewinds.
  reinterpret_cast<Cursor*>(cursor)->at = 0;
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<Cursor*>(cursor)->at;
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<Cursor*>(cursor)->at >= rows_of(cursor).size(); }

void text(sqlite3_context* ctx, const std::string& value) {
  // SQLITE_STATIC makes SQLite keep the pointer, so the document must stay alive and unchanged
  // while the statement uses the value.
  sqlite3_result_text64(ctx, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int column(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int n) {
  const Row& row = rows_of(cursor)[reinterpret_cast<Cursor*>(cursor)->at];
  switch (n) {
    case kCommand:
      // Setting no result leaves the column NULL. This column and `doc` never touch `row.now`; the
      // text columns need it non-null.
      if (row.unindex) sqlite3_result_text(ctx, "delete", -1, SQLITE_STATIC);
      break;
    case kDoc:
      if (row.doc) sqlite3_result_int64(ctx, *row.doc);
      break;
    case kKind: text(ctx, row.now->kind); break;
    case kId: text(ctx, row.now->id); break;
    case kTitle: text(ctx, row.now->title); break;
    case kBody: text(ctx, row.now->body); break;
    default: break;
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cursor)->at);
  return SQLITE_OK;
}

// Eponymous only (no xCreate): the table exists on the connection without a CREATE.
sqlite3_module make_module() {
  sqlite3_module m{};
  m.xConnect = connect;
  m.xBestIndex = best_index;
  m.xDisconnect = disconnect;
  m.xDestroy = disconnect;
  m.xOpen = open;
  m.xClose = close;
  m.xFilter = filter;
  m.xNext = next;
  m.xEof = eof;
  m.xColumn = column;
  m.xRowid = rowid;
  return m;
}

// SQLite keeps this pointer rather than a copy, hence static storage.
const sqlite3_module module = make_module();

}  // namespace

sqlite::Result<void> register_table(sqlite::Connection& conn, const std::span<const Row>* rows) {
  if (sqlite3_create_module(conn.handle(), "batch", &module, const_cast<std::span<const Row>*>(rows)) != SQLITE_OK)
    return std::unexpected(conn.last_error());
  return {};
}

}  // namespace ostrel::search::batch
