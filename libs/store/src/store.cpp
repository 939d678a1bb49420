#include "ostrel/store/store.hpp"

#include "ostrel/base/io.hpp"
#include "ostrel/store/schema.hpp"

#include <fmt/format.h>

#include <system_error>

namespace ostrel::store {
namespace {

constexpr int busy_timeout_ms = 5000;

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

// Runs the migrations after `from` in one transaction; on failure the file keeps its
// schema and version.
sqlite::Result<void> migrate(sqlite::Connection& conn, std::int64_t from) {
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  for (const Migration& m : migrations()) {
    if (m.version <= from) continue;
    if (auto r = conn.exec(m.script); !r)
      return std::unexpected(sqlite::Error{r.error().code, fmt::format("migration {}: {}", m.version, r.error().message)});
    if (m.check_foreign_keys) {
      if (auto r = check_foreign_keys(conn); !r)
        return std::unexpected(sqlite::Error{r.error().code, fmt::format("migration {}: {}", m.version, r.error().message)});
    }
  }
  if (auto r = conn.run(fmt::format("PRAGMA user_version = {}", schema_version)); !r) return r;
  return tx->commit();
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
