/*
 * Wraps SQLite's C calls so that handles free themselves and failures come back as values holding
 * SQLite's message. A Connection prepares Statements, which are then bound, stepped, read and
 * reset for the next use.
 */
#include "sqlite.hpp"

namespace ostrel::search::sql {

namespace {

// Long enough to ride out another connection's checkpoint or commit, short enough
// that a command never hangs on a stuck one.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails, so it is owned before rc is looked at;
  // otherwise the early returns would leak it.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return std::unexpected(Error{sqlite3_errstr(rc)});
    return std::unexpected(conn.error());
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

Error Connection::error() const { return Error{sqlite3_errmsg(db_.get())}; }

Result<void> Connection::exec(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(error());
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                         nullptr) != SQLITE_OK)
    return std::unexpected(error());
  return Statement(raw);
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_.get(), index, value);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error{sqlite3_errmsg(sqlite3_db_handle(stmt_.get()))});
}

Result<void> Statement::run() {
  auto r = step();
  // The reset comes before the result is checked, so a failed statement can be used again too. The
  // message was already copied by step().
  reset();
  if (!r) return std::unexpected(r.error());
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

std::string_view Statement::text(int column) const {
  // The text must be fetched before its byte count, since fetching may convert the value to UTF-8
  // and change its size. The view lasts only until the next step, reset or finalize.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

}  // namespace ostrel::search::sql
