#include "salvage.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include <array>
#include <limits>
#include <string>
#include <string_view>

namespace ostrel::store {
namespace {

// The rows made on this computer, parents before the rows that reference them. The
// replica is left out: it comes back from the service, and nothing else has it.
constexpr std::array<std::string_view, 6> kCarried = {"recording", "recording_track", "upload_task",
                                                      "setting",   "outbox",          "audio_cache"};

constexpr int kBusyTimeoutMs = 5000;
constexpr std::int64_t kFirstRowid = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLastRowid = std::numeric_limits<std::int64_t>::max();

bool is_damage(const sqlite::Error& e) {
  const int primary = e.code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

sqlite::Result<std::vector<std::string>> columns_of(sqlite::Connection& conn, std::string_view table) {
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, table);
  std::vector<std::string> names;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return names;
    names.push_back(stmt->text(0));
  }
}

// Reads one table of the damaged file by rowid, copying each row as it is read: a
// range is only seen to end on the row after it, which may be the one that cannot be
// read. A page that cannot be read is stepped over by looking for the first rowid
// after it from which reading works again.
class TableCarry {
 public:
  TableCarry(sqlite::Connection& from, sqlite::Connection& into, std::string_view table,
             const std::vector<std::string>& columns)
      : from_(from),
        into_(into),
        columns_(static_cast<int>(columns.size())),
        read_(fmt::format("SELECT rowid, {1} FROM \"{0}\" WHERE rowid >= ?1 ORDER BY rowid", table,
                          fmt::join(columns, ", "))),
        copy_(fmt::format("INSERT OR IGNORE INTO \"{0}\" ({1}) VALUES ({2})", table, fmt::join(columns, ", "),
                          fmt::join(placeholders(columns.size()), ", "))) {}

  sqlite::Result<SalvagedTable> run(std::string table) {
    SalvagedTable result{std::move(table), 0, true};
    std::optional<std::int64_t> from = kFirstRowid;
    while (from) {
      auto run = copy_run(*from);
      if (!run) return std::unexpected(run.error());
      result.rows += run->copied;
      if (run->complete) break;
      result.complete = false;
      const std::int64_t failing = run->last ? *run->last : *from;
      if (failing == kLastRowid) break;
      auto next = next_readable(failing);
      if (!next) return std::unexpected(next.error());
      from = *next;
    }
    return result;
  }

 private:
  struct Run {
    std::optional<std::int64_t> last;  // the last rowid read
    std::int64_t copied = 0;
    bool complete = false;  // read to the end of the table
  };

  static std::vector<std::string> placeholders(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i <= n; ++i) out.push_back(fmt::format("?{}", i));
    return out;
  }

  // Copies the rows from `from` on up to the first that cannot be read.
  sqlite::Result<Run> copy_run(std::int64_t from) {
    auto read = from_.prepare(read_);
    if (!read) return std::unexpected(read.error());
    auto insert = into_.prepare(copy_);
    if (!insert) return std::unexpected(insert.error());
    read->bind(1, from);
    Run run;
    for (;;) {
      auto row = read->step();
      if (!row) {
        if (!is_damage(row.error())) return std::unexpected(row.error());
        return run;
      }
      if (!*row) {
        run.complete = true;
        return run;
      }
      run.last = read->int64(0);
      insert->reset();
      for (int c = 1; c <= columns_; ++c) insert->bind_column(c, *read, c);
      if (auto r = insert->run(); !r) return std::unexpected(r.error());
      run.copied += into_.changes();
    }
  }

  // Whether reading can start at `from`: a first row, or the plain end of the table.
  sqlite::Result<bool> readable_from(std::int64_t from) {
    auto stmt = from_.prepare(read_);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, from);
    auto row = stmt->step();
    if (row) return true;
    if (!is_damage(row.error())) return std::unexpected(row.error());
    return false;
  }

  // The smallest rowid after `failing` from which reading works again: steps of
  // doubling length until one lands past the damage, then halving back to its edge.
  // None when nothing after it can be read.
  sqlite::Result<std::optional<std::int64_t>> next_readable(std::int64_t failing) {
    std::int64_t bad = failing;
    std::int64_t good = 0;
    for (std::int64_t step = 1;; step = step > kLastRowid / 2 ? kLastRowid : step * 2) {
      const std::int64_t probe = bad > kLastRowid - step ? kLastRowid : bad + step;
      auto ok = readable_from(probe);
      if (!ok) return std::unexpected(ok.error());
      if (*ok) {
        good = probe;
        break;
      }
      if (probe == kLastRowid) return std::optional<std::int64_t>{};
      bad = probe;
    }
    while (good - bad > 1) {
      const std::int64_t mid = bad + (good - bad) / 2;
      auto ok = readable_from(mid);
      if (!ok) return std::unexpected(ok.error());
      (*ok ? good : bad) = mid;
    }
    return std::optional<std::int64_t>{good};
  }

  sqlite::Connection& from_;
  sqlite::Connection& into_;
  int columns_;
  std::string read_;
  std::string copy_;
};

// Rows of tracks and uploads whose recording could not be read reference nothing.
sqlite::Result<std::int64_t> drop_dangling(sqlite::Connection& conn, std::string_view table) {
  if (auto r = conn.run(
          fmt::format("DELETE FROM {0} WHERE NOT EXISTS (SELECT 1 FROM recording WHERE id = {0}.recording_id)", table));
      !r)
    return std::unexpected(r.error());
  return conn.changes();
}

// The damaged file is read on a connection of its own: after a read fails on its
// damage, SQLite refuses the later statements of that connection's transaction.
sqlite::Result<std::vector<SalvagedTable>> carry_all(sqlite::Connection& from, sqlite::Connection& conn) {
  std::vector<SalvagedTable> saved;
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  for (std::string_view table : kCarried) {
    auto theirs = columns_of(from, table);
    if (!theirs) {
      if (!is_damage(theirs.error())) return std::unexpected(theirs.error());
      saved.push_back({std::string(table), 0, false});
      continue;
    }
    if (theirs->empty()) continue;  // a file of a schema without the table
    auto ours = columns_of(conn, table);
    if (!ours) return std::unexpected(ours.error());
    std::vector<std::string> shared;
    for (const auto& name : *ours)
      if (std::ranges::find(*theirs, name) != theirs->end()) shared.push_back('"' + name + '"');
    auto carried = TableCarry(from, conn, table, shared).run(std::string(table));
    if (!carried) return std::unexpected(carried.error());
    saved.push_back(std::move(*carried));
  }
  for (auto& table : saved) {
    if (table.table != "recording_track" && table.table != "upload_task") continue;
    auto dropped = drop_dangling(conn, table.table);
    if (!dropped) return std::unexpected(dropped.error());
    if (*dropped == 0) continue;
    table.rows -= *dropped;
    table.complete = false;
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return saved;
}

}  // namespace

// A URI naming the file read-only, so that opening it neither replays nor checkpoints
// its journal into it: the user keeps the damaged file exactly as it was.
std::string read_only_uri(const std::filesystem::path& file) {
  std::string uri = "file:";
  for (unsigned char c : file.native()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') uri += static_cast<char>(c);
    else uri += fmt::format("%{:02X}", c);
  }
  return uri + "?mode=ro";
}

sqlite::Result<std::vector<SalvagedTable>> salvage(sqlite::Connection& into, const std::filesystem::path& damaged) {
  auto from = sqlite::Connection::open(read_only_uri(damaged), kBusyTimeoutMs);
  if (!from) {
    if (!is_damage(from.error())) return std::unexpected(from.error());
    std::vector<SalvagedTable> none;
    for (std::string_view table : kCarried) none.push_back({std::string(table), 0, false});
    return none;
  }
  return carry_all(*from, into);
}

}  // namespace ostrel::store
