// Shared steps of the store operations: preparing, running and mapping rows, each
// turning the SQLite layer's failure into the store's database error.
#pragma once

#include "ostrel/store/error.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::store::rows {

inline std::unexpected<StoreError> db_error(const sqlite::Error& e) { return std::unexpected(StoreError::db(e)); }

inline StoreResult<sqlite::Statement> prepare(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return db_error(stmt.error());
  return std::move(*stmt);
}

inline StoreResult<void> run(sqlite::Statement& stmt) {
  if (auto r = stmt.run(); !r) return db_error(r.error());
  return {};
}

// Runs a statement that must change exactly the row named by `key`.
inline StoreResult<void> run_one(sqlite::Connection& conn, sqlite::Statement& stmt, std::string key) {
  if (auto r = run(stmt); !r) return r;
  if (conn.changes() == 0) return std::unexpected(StoreError::not_found(std::move(key)));
  return {};
}

// Every row mapped with `map`; the first failing step or mismatched column ends the
// whole list with that error.
template <class T, class Map>
StoreResult<std::vector<T>> collect(sqlite::Statement& stmt, Map map) {
  std::vector<T> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return db_error(row.error());
    if (!*row) return out;
    T item = map(stmt);
    if (auto e = stmt.column_error()) return db_error(*e);
    out.push_back(std::move(item));
  }
}

template <class T, class Map>
StoreResult<std::optional<T>> first(sqlite::Statement& stmt, Map map) {
  auto row = stmt.step();
  if (!row) return db_error(row.error());
  if (!*row) return std::optional<T>{};
  T item = map(stmt);
  if (auto e = stmt.column_error()) return db_error(*e);
  return std::optional<T>{std::move(item)};
}

}  // namespace ostrel::store::rows
