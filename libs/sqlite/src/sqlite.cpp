/*
 * Wraps SQLite handles in owning objects and turns result codes into returned errors. A connection
 * compiles SQL into a statement; values are bound, then step() moves from row to row and the
 * column readers take values from the current one. Binding and reading report nothing at the call:
 * the first bind failure is held until step() refuses to run, and the first type mismatch of a row
 * is held only until the next step(), so it has to be checked before that.
 */
#include "ostrel/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>

namespace ostrel::sqlite {
namespace {

Error error_of(sqlite3* db, int rc) {
  // The handle's message describes the latest call on it, so it has to be read before any other
  // call. When an open could not even allocate a handle, only the general text of the code is
  // left.
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{rc, text ? text : sqlite3_errstr(rc)};
}

const char* type_text(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, int busy_timeout_ms) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own lock on the connection, so callers must keep two threads from using
  // it at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle, which owns the message: read it first, then close.
    Error e = error_of(db, rc);
    sqlite3_close(db);
    return std::unexpected(e);
  }
  // Codes now carry detail in their upper bits: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff gives
  // the plain SQLITE_BUSY, 5.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// With close_v2 a statement may outlive its connection: SQLite delays the real close until the
// last one is finalized.
Connection::~Connection() { sqlite3_close_v2(db_); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles the first statement only and ignores text after it; scripts go through exec().
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return Statement(db_, stmt);
}

Result<void> Connection::exec(std::string_view script) {
  const char* next = script.data();
  const char* end = script.data() + script.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Each statement is compiled only after the one before it has run, so an INSERT can name a
    // table created earlier in the script. A failure ends the loop, but what already ran stays
    // unless the script opened a transaction.
    int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    next = tail;
    if (!raw) continue;  // white space or a comment
    Statement stmt(db_, raw);
    if (auto r = stmt.run(); !r) return r;
  }
  return {};
}

Result<void> Connection::run(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->run();
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
Error Connection::last_error() const { return error_of(db_, sqlite3_extended_errcode(db_)); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<void> Connection::check_writable() const {
  // SQLite falls back to read-only when the system write-protects the file, so a successful open
  // does not prove that writes will work.
  if (sqlite3_db_readonly(db_, "main") == 1)
    return std::unexpected(Error{SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)});
  return {};
}

void Connection::keep_journal_on_close() { sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_)),
      column_error_(std::move(other.column_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
    column_error_ = std::move(other.column_error_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind_result(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_of(db_, rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
  bind_result(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  bind_result(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLite binds NULL for a null pointer, and an empty view may carry one: an empty
  // text must stay an empty text.
  const char* data = value.data() ? value.data() : "";
  bind_result(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  bind_result(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, std::nullopt);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

Statement& Statement::bind_column(int index, const Statement& from, int col) {
  bind_result(sqlite3_bind_value(stmt_, index, sqlite3_column_value(from.stmt_, col)));
  return *this;
}

Result<bool> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  column_error_.reset();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the old values; clearing them makes a parameter that is not bound again
  // NULL instead of left over from the previous run.
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
  column_error_.reset();
}

void Statement::mismatch(int col, const char* wanted) {
  if (column_error_) return;
  const char* name = sqlite3_column_name(stmt_, col);
  column_error_ = Error{SQLITE_MISMATCH, fmt::format("column {} ({}): stored {}, expected {}", col, name ? name : "?",
                                                     type_text(sqlite3_column_type(stmt_, col)), wanted)};
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Statement::int64(int col) {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
    mismatch(col, "integer");
    return 0;
  }
  return sqlite3_column_int64(stmt_, col);
}

double Statement::real(int col) {
  int type = sqlite3_column_type(stmt_, col);
  // Integers are accepted because they widen to a double: a stored 2 reads as 2.0. int64() does
  // not accept the reverse.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    mismatch(col, "real");
    return 0;
  }
  return sqlite3_column_double(stmt_, col);
}

std::string Statement::text(int col) { return std::string(text_view(col)); }

std::string_view Statement::text_view(int col) {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) {
    mismatch(col, "text");
    return {};
  }
  // Fetch the text before its byte count, since the fetch may convert the encoding and change the
  // length. The view points into SQLite's memory and ends with the next step, reset or finalize;
  // text() copies it.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::opt_text(int col) {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Statement::opt_int64(int col) {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

Result<Transaction> Transaction::begin(Connection& conn) {
  // DEFERRED takes no lock yet, so a busy database shows up at the first read or write instead of
  // here.
  if (auto r = conn.run("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  return Transaction(conn);
}

Transaction::~Transaction() {
  if (conn_) (void)conn_->run("ROLLBACK");
}

Result<void> Transaction::commit() {
  auto r = conn_->run("COMMIT");
  // Cleared only on success: after a failed COMMIT, such as a busy one, the caller can try again,
  // or the destructor rolls back.
  if (r) conn_ = nullptr;
  return r;
}

}  // namespace ostrel::sqlite
