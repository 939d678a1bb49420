// The few SQLite calls the index needs, behind owning handles. Errors carry SQLite's
// own text, which the index passes on as the engine's error text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::search::sql {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

class Statement;

class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& file);

  sqlite3* handle() const { return db_.get(); }
  Result<void> exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  Error error() const;
  bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
 public:
  // Binds are 1-based, as in SQL. Texts are copied by SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  // True when a row is ready, false when the statement is done.
  Result<bool> step();
  Result<void> run();
  // Resets the statement and clears its bindings for the next use.
  void reset();

  std::string_view text(int column) const;
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  double real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

 private:
  friend class Connection;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

}  // namespace ostrel::search::sql
