#include "ostrel/store/store.hpp"

#include "ostrel/base/io.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/store/schema.hpp"
#include "salvage.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace ostrel::store {
namespace {

constexpr int busy_timeout_ms = 5000;
constexpr std::string_view kLogTarget = "ostrel_store";
constexpr std::chrono::minutes kFreshFile{1};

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
  if (*row) return std::unexpected(sqlite::Error{0, fmt::format("foreign key violation in table {}", stmt->text(0))});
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

std::string text_of(const std::filesystem::path& path) { return utf8::lossy_prefix(path.native(), std::string::npos); }

bool is_damage(const sqlite::Error& e) {
  const int primary = e.code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

StoreResult<sqlite::Connection> connect(const std::filesystem::path& path) {
  auto conn = sqlite::Connection::open(path, busy_timeout_ms);
  if (!conn) return std::unexpected(StoreError::db(conn.error()));
  // A write-protected file opens read-only; every later write would fail.
  if (auto writable = conn->check_writable(); !writable) return std::unexpected(StoreError::db(writable.error()));
  return std::move(*conn);
}

// SQLite takes an empty file for a new database, and a file cut to nothing would start
// an empty library without a word. A file is empty between its creation and its first
// write only for a moment; an older one, or one beside other files of the program, is
// what is left of a database.
bool emptied_database(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != 0 || ec) return false;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (!ec && std::filesystem::file_time_type::clock::now() - written > kFreshFile) return true;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(path.filename().string())) return true;
  }
  return false;
}

// What SQLite's quick check finds wrong with the file (its first few findings), or
// none when it is sound. A check that cannot run for another reason, such as a lock
// held too long or a failing disk, is an error: only a damaged file is set aside.
StoreResult<std::optional<std::string>> damage_found(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA quick_check(3)");
  if (!stmt) {
    if (is_damage(stmt.error())) return stmt.error().message;
    return std::unexpected(StoreError::db(stmt.error()));
  }
  std::vector<std::string> findings;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      if (!is_damage(row.error())) return std::unexpected(StoreError::db(row.error()));
      findings.push_back(row.error().message);
      break;
    }
    if (!*row) break;
    findings.push_back(stmt->text(0));
  }
  if (findings == std::vector<std::string>{"ok"}) return std::nullopt;
  return fmt::format("{}", fmt::join(findings, "; "));
}

// At open, only what costs the same however large the file is: its header and its
// schema, which every statement needs. Damage further in is found by the full check,
// which runs later, off the start's path.
StoreResult<std::optional<std::string>> damage_at_open(const std::filesystem::path& path) {
  if (emptied_database(path)) return std::optional<std::string>("the database file is empty");
  auto conn = connect(path);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare("SELECT count(*) FROM sqlite_schema");
  if (!stmt) {
    if (is_damage(stmt.error())) return stmt.error().message;
    return std::unexpected(StoreError::db(stmt.error()));
  }
  if (auto row = stmt->step(); !row) {
    if (is_damage(row.error())) return row.error().message;
    return std::unexpected(StoreError::db(row.error()));
  }
  return std::optional<std::string>{};
}

// Renames the file, then its journal files, to "<name>.damaged-<UTC time>" beside
// them: a journal belongs to the file it was written for.
StoreResult<SetAside> move_aside(const std::filesystem::path& path, std::string damage) {
  const auto now = std::chrono::system_clock::now();
  const auto stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
  std::filesystem::path aside = path;
  aside += ".damaged-" + stamp;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
    aside = path;
    aside += fmt::format(".damaged-{}-{}", stamp, n);
  }
  for (std::string_view journal : {"", "-wal", "-shm"}) {
    auto from = path, to = aside;
    from += journal;
    to += journal;
    if (!journal.empty() && !std::filesystem::exists(from, ec)) continue;
    std::filesystem::rename(from, to, ec);
    if (ec) return std::unexpected(StoreError::db("无法移走损坏的数据库:" + IoError::from(ec).message));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return SetAside{path.filename(), aside, std::move(damage), ms, {}};
}

// The connection to the file at `path`, brought to the current schema, with what can
// be read of `set_aside` (when a damaged file was moved from there) carried into it.
StoreResult<sqlite::Connection> current_connection(const std::filesystem::path& path,
                                                   std::optional<SetAside>& set_aside) {
  auto conn = connect(path);
  if (!conn) return std::unexpected(conn.error());

  // The version is read before anything writes, so a file of a newer schema is left
  // exactly as it is (switching the journal mode would already rewrite its header).
  auto version = read_user_version(*conn);
  if (!version) return std::unexpected(version.error());
  if (*version > schema_version)
    return std::unexpected(
        StoreError::migration(fmt::format("数据库版本 {} 高于本程序支持的版本 {}", *version, schema_version)));

  if (auto r = conn->run("PRAGMA journal_mode = WAL"); !r) return std::unexpected(StoreError::db(r.error()));
  // Enforcement must be off while a migration rebuilds a referenced table.
  if (auto r = conn->run("PRAGMA foreign_keys = OFF"); !r) return std::unexpected(StoreError::db(r.error()));
  if (*version < schema_version) {
    if (auto r = migrate(*conn, *version); !r) return std::unexpected(StoreError::migration(r.error().message));
  }
  if (set_aside) {
    auto saved = salvage(*conn, set_aside->moved_to);
    if (!saved) return std::unexpected(StoreError::db(saved.error()));
    for (const auto& t : *saved)
      log::warn(kLogTarget, "从损坏的数据库救回表 {} 的 {} 行{}", t.table, t.rows, t.complete ? "" : ",有些行读不出");
    set_aside->salvaged = std::move(*saved);
  }
  if (auto r = conn->run("PRAGMA foreign_keys = ON"); !r) return std::unexpected(StoreError::db(r.error()));
  return std::move(*conn);
}

StoreResult<SetAside> set_aside_file(const std::filesystem::path& path, std::string damage) {
  auto moved = move_aside(path, std::move(damage));
  if (!moved) return std::unexpected(moved.error());
  log::error(kLogTarget, "数据库 {} 已损坏({}),已移到 {},并新建了一个", text_of(path), moved->damage,
             text_of(moved->moved_to));
  return moved;
}

}  // namespace

StoreResult<std::shared_ptr<Store>> Store::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(StoreError::db(IoError::from(ec).message));
  }
  // A damaged file that still opens would serve what is left of it and take writes
  // into it; the user keeps it, moved aside, and the program goes on with a new one.
  auto damage = damage_at_open(path);
  if (!damage) return std::unexpected(damage.error());
  std::optional<SetAside> set_aside;
  if (*damage) {
    auto moved = set_aside_file(path, std::move(**damage));
    if (!moved) return std::unexpected(moved.error());
    set_aside = std::move(*moved);
  }
  auto conn = current_connection(path, set_aside);
  if (!conn) return std::unexpected(conn.error());
  auto store = std::shared_ptr<Store>(new Store(std::move(*conn), path));
  store->set_aside_ = std::move(set_aside);
  return store;
}

StoreResult<std::optional<SetAside>> Store::check_integrity() {
  if (checked_.exchange(true)) return std::optional<SetAside>{};
  // The open made this file anew: what it set aside is the answer.
  if (set_aside_) return set_aside_;
  auto damage = [&]() -> StoreResult<std::optional<std::string>> {
    auto reader = sqlite::Connection::open(read_only_uri(path_), busy_timeout_ms);
    if (!reader) return std::unexpected(StoreError::db(reader.error()));
    return damage_found(*reader);
  }();  // the reader is let go before the file may be moved
  if (!damage) return std::unexpected(damage.error());
  if (!*damage) return std::optional<SetAside>{};

  std::lock_guard lock(mutex_);
  // Its journal stays as it is, with the file it was written for.
  conn_.keep_journal_on_close();
  { auto closing = std::move(conn_); }
  auto moved = set_aside_file(path_, std::move(**damage));
  std::optional<SetAside> set_aside;
  if (moved) set_aside = std::move(*moved);
  auto conn = current_connection(path_, set_aside);
  if (!conn) {
    // Whatever is at the path serves on, so that the store keeps a connection.
    if (auto again = connect(path_)) conn_ = std::move(*again);
    return std::unexpected(conn.error());
  }
  conn_ = std::move(*conn);
  if (!moved) return std::unexpected(moved.error());
  set_aside_ = set_aside;
  return set_aside;
}

void post_set_aside_notice(Store& global, const SetAside& aside, std::uint64_t adopted_folders) {
  json::Value saved = json::Value::object();
  json::Value incomplete = json::Value::array();
  for (const auto& t : aside.salvaged) {
    saved[t.table] = t.rows;
    if (!t.complete) incomplete.push_back(t.table);
  }
  json::Value notice{
      {"file", text_of(aside.file)}, {"movedTo", text_of(aside.moved_to)},  {"at", aside.at_ms},
      {"saved", std::move(saved)},   {"incomplete", std::move(incomplete)}, {"adopted", adopted_folders}};
  if (auto r = global.set_setting(kSetAsideNoticeKey, notice); !r)
    log::warn(kLogTarget, "无法记下损坏数据库的提示:{}", r.error().message());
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
