#include "ostrel/store/store.hpp"

#include "ostrel/base/io.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/store/schema.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <vector>

namespace ostrel::store {
namespace {

constexpr int busy_timeout_ms = 5000;
constexpr std::string_view kLogTarget = "ostrel_store";

StoreResult<std::int64_t> read_user_version(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(StoreError::db(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(StoreError::db(row.error()));
  if (!*row) return std::unexpected(StoreError::db("user_version returned no row"));
  return stmt->int64(0);
}

sqlite::Result<void> check_foreign_keys(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA foreign_key_check");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (*row)
    return std::unexpected(sqlite::Error{0, fmt::format("foreign key violation in table {}", stmt->text(0))});
  return {};
}

// Rows that name a recording that does not exist can reference nothing. Files of
// earlier releases may hold some, and the foreign-key check after a rebuild of
// `recording` would refuse such a file on every start; they are removed first, and
// what was removed is told once the migration has committed.
sqlite::Result<void> remove_orphans(sqlite::Connection& conn, int version, std::vector<std::string>& removed) {
  for (std::string_view table : {"recording_track", "upload_task"}) {
    auto r = conn.run(fmt::format(
        "DELETE FROM {0} WHERE NOT EXISTS (SELECT 1 FROM recording WHERE recording.id = {0}.recording_id)", table));
    if (!r) return r;
    if (auto n = conn.changes(); n > 0)
      removed.push_back(
          fmt::format("migration {}: removed rows of {} whose recording does not exist: {}", version, table, n));
  }
  return {};
}

// Runs the migrations after `from` in one transaction; on failure the file keeps its
// schema and version.
sqlite::Result<void> migrate(sqlite::Connection& conn, std::int64_t from) {
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  std::vector<std::string> removed;
  for (const Migration& m : migrations()) {
    if (m.version <= from) continue;
    auto step = [&]() -> sqlite::Result<void> {
      if (m.check_foreign_keys)
        if (auto r = remove_orphans(conn, m.version, removed); !r) return r;
      if (auto r = conn.exec(m.script); !r) return r;
      return m.check_foreign_keys ? check_foreign_keys(conn) : sqlite::Result<void>{};
    }();
    if (!step)
      return std::unexpected(
          sqlite::Error{step.error().code, fmt::format("migration {}: {}", m.version, step.error().message)});
  }
  if (auto r = conn.run(fmt::format("PRAGMA user_version = {}", schema_version)); !r) return r;
  if (auto r = tx->commit(); !r) return r;
  for (const auto& line : removed) log::warn(kLogTarget, "{}", line);
  return {};
}

}  // namespace

StoreResult<std::shared_ptr<Store>> Store::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(StoreError::db(IoError::from(ec).message));
  }
  auto conn = sqlite::Connection::open(path, busy_timeout_ms);
  if (!conn) return std::unexpected(StoreError::db(conn.error()));
  // A write-protected file opens read-only; every later write would fail.
  if (auto writable = conn->check_writable(); !writable) return std::unexpected(StoreError::db(writable.error()));

  // The version is read before anything writes, so a file of a newer schema is left
  // exactly as it is (switching the journal mode would already rewrite its header).
  auto version = read_user_version(*conn);
  if (!version) return std::unexpected(version.error());
  if (*version > schema_version)
    return std::unexpected(StoreError::migration(
        fmt::format("数据库版本 {} 高于本程序支持的版本 {}", *version, schema_version)));

  if (auto r = conn->run("PRAGMA journal_mode = WAL"); !r) return std::unexpected(StoreError::db(r.error()));
  // Enforcement must be off while a migration rebuilds a referenced table.
  if (auto r = conn->run("PRAGMA foreign_keys = OFF"); !r) return std::unexpected(StoreError::db(r.error()));
  if (*version < schema_version) {
    if (auto r = migrate(*conn, *version); !r) return std::unexpected(StoreError::migration(r.error().message));
  }
  if (auto r = conn->run("PRAGMA foreign_keys = ON"); !r) return std::unexpected(StoreError::db(r.error()));
  return std::shared_ptr<Store>(new Store(std::move(*conn)));
}

Store::Lease Store::conn() { return Lease(mutex_, conn_); }

StoreResult<std::string> dump_json(const json::Value& value) {
  try {
    return json::dump_sorted(value);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(StoreError::json(e.what()));
  }
}

}  // namespace ostrel::store
