// The system's one layer over the SQLite C API, used by the store and by the full-text
// index: one connection, prepared statements with typed binds and checked column
// reads, and scoped transactions. Values always travel through binds; SQL text is only
// ever fixed text of the calling library.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel::sqlite {

struct Error {
  int code = 0;  // SQLite's extended result code; 0 for a failure of this layer
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

class Statement;

class Connection {
 public:
  // Opens read-write, creating the file when missing, with extended result codes and
  // the given busy timeout. The connection is not thread-safe: its owner serialises use.
  static Result<Connection> open(const std::filesystem::path& path, int busy_timeout_ms);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Runs every statement of a fixed script in turn (no binds).
  Result<void> exec(std::string_view script);
  // Runs one statement that takes no binds and discards its rows.
  Result<void> run(std::string_view sql);

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  Error last_error() const;
  // True between a BEGIN and the COMMIT or ROLLBACK that ends it.
  bool in_transaction() const;
  // For registering extensions (tokenizers, functions) with the connection.
  sqlite3* handle() const { return db_; }
  // SQLite opens a write-protected file read-only without a word; this says so with
  // its read-only error ("attempt to write a readonly database").
  Result<void> check_writable() const;
  // Closing then leaves the write-ahead log as it is instead of copying it into the
  // file: for a file that is to be set aside with its journal.
  void keep_journal_on_close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Column reads check the stored type against the requested one. A mismatch does not
// stop the caller at once: the first one is kept, so a row is mapped in one pass and
// then checked with `column_error`.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds are 1-based, as in SQL's ?N.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, std::nullopt_t);
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  // The value of column `col` of the current row of `from`, whatever its type.
  Statement& bind_column(int index, const Statement& from, int col);

  // True while a row is available; false once the statement is done. A failed bind
  // surfaces here.
  Result<bool> step();
  // Steps a statement that returns no rows (or whose rows are ignored) to its end.
  Result<void> run();
  // Makes the statement ready to run again with new binds.
  void reset();

  // Columns are 0-based.
  bool is_null(int col) const;
  std::int64_t int64(int col);
  double real(int col);
  std::string text(int col);
  // As `text`, without a copy: valid until the next step, reset or read of the column.
  std::string_view text_view(int col);
  std::optional<std::string> opt_text(int col);
  std::optional<std::int64_t> opt_int64(int col);
  // The first type mismatch since the last step, if any.
  std::optional<Error> column_error() const { return column_error_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void bind_result(int rc);
  void mismatch(int col, const char* wanted);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<Error> bind_error_;
  std::optional<Error> column_error_;
};

// "BEGIN DEFERRED" on construction through `begin`; "ROLLBACK" when dropped without a
// successful `commit` (a failing rollback is ignored: the connection ends the
// transaction itself then).
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace ostrel::sqlite
