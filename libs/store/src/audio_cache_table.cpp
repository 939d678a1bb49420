// Operations of Store on the table audio_cache.
#include "ostrel/store/store.hpp"

#include "rows.hpp"

#include <limits>

namespace ostrel::store {
namespace {

// row_to_cached reads these columns by position, so a column added, dropped or moved here needs
// the same change there.
#define AUDIO_CACHE_COLUMNS "file_id, path, size_bytes, created_at, last_access"

CachedAudio row_to_cached(sqlite::Statement& s) {
  return CachedAudio{s.text(0), s.text(1), s.int64(2), s.int64(3), s.int64(4)};
}

// Totals are kept in C++ as unsigned 64-bit and stop at the largest value: SQL's SUM
// fails on an overflow of signed 64 bits.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The test subtracts instead of adding because the subtraction cannot wrap. With a five below
  // the maximum and b = 10, 10 > 5 holds and the maximum is returned; with b = 5 the sum fits
  // exactly.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Undoes the cast in audio_cache_put: a size above the signed range is stored as a negative number
// and comes back here as the original value.
std::uint64_t size_of(const CachedAudio& row) { return static_cast<std::uint64_t>(row.size_bytes); }

}  // namespace

// A hit also counts as a use: the row is read first, then stamped with now, which moves it to the
// back of the order that audio_cache_evict works through. A miss gives an empty optional and
// writes nothing.
StoreResult<std::optional<CachedAudio>> Store::audio_cache_get(std::string_view file_id, std::int64_t now) {
  auto lease = conn();
  auto select = rows::prepare(*lease, "SELECT " AUDIO_CACHE_COLUMNS " FROM audio_cache WHERE file_id = ?1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, file_id);
  auto found = rows::first<CachedAudio>(*select, row_to_cached);
  // One return covers both a failed read and a miss.
  if (!found || !*found) return found;
  auto touch = rows::prepare(*lease, "UPDATE audio_cache SET last_access = ?2 WHERE file_id = ?1");
  if (!touch) return std::unexpected(touch.error());
  touch->bind(1, file_id).bind(2, now);
  // If the stamp cannot be written the caller gets the error, not the row. The row was read before
  // the update, so its copy takes the new time by hand.
  if (auto r = rows::run(*touch); !r) return std::unexpected(r.error());
  (*found)->last_access = now;
  return found;
}

// Inserts or replaces by file_id. A new row gets now as both created_at and last_access; a
// conflict updates path, size and last_access but keeps the first created_at.
StoreResult<void> Store::audio_cache_put(std::string_view file_id, std::string_view path, std::uint64_t size_bytes,
                                         std::int64_t now) {
  auto lease = conn();
  auto stmt =
      rows::prepare(*lease,
                    "INSERT INTO audio_cache (file_id, path, size_bytes, created_at, last_access) "
                    "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT (file_id) DO UPDATE SET "
                    "path = excluded.path, size_bytes = excluded.size_bytes, last_access = excluded.last_access");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, file_id).bind(2, path).bind(3, static_cast<std::int64_t>(size_bytes)).bind(4, now);
  return rows::run(*stmt);
}

// Deletes the least recently used rows until the total fits, and returns them so the caller still
// has their paths; no file is touched here. With sizes 40, 30 and 50 in that order and a limit of
// 60, the total goes from 120 to 80 to 50 and the third row stays. The protected row counts
// towards the total but is skipped, so the result can stay above the limit.
StoreResult<std::vector<CachedAudio>> Store::audio_cache_evict(std::uint64_t limit_bytes,
                                                               const std::optional<std::string>& protected_id) {
  auto lease = conn();
  auto tx = sqlite::Transaction::begin(*lease);
  if (!tx) return rows::db_error(tx.error());
  auto select =
      rows::prepare(*lease, "SELECT " AUDIO_CACHE_COLUMNS " FROM audio_cache ORDER BY last_access ASC, created_at ASC");
  if (!select) return std::unexpected(select.error());
  auto all = rows::collect<CachedAudio>(*select, row_to_cached);
  if (!all) return std::unexpected(all.error());

  std::uint64_t remaining = 0;
  for (const auto& row : *all) remaining = saturating_add(remaining, size_of(row));
  std::vector<CachedAudio> evicted;
  // A total equal to the limit already fits.
  if (remaining <= limit_bytes) {
    if (auto r = tx->commit(); !r) return rows::db_error(r.error());
    return evicted;
  }

  auto remove = rows::prepare(*lease, "DELETE FROM audio_cache WHERE file_id = ?1");
  if (!remove) return std::unexpected(remove.error());
  for (auto& row : *all) {
    if (remaining <= limit_bytes) break;
    if (protected_id && row.file_id == *protected_id) continue;
    // SQLite takes new bindings on a statement that has run only after a reset.
    remove->reset();
    remove->bind(1, row.file_id);
    if (auto r = rows::run(*remove); !r) return std::unexpected(r.error());
    // After a saturated sum the rows together can exceed the remainder, so it stops at 0 instead
    // of wrapping to a huge value that would evict everything.
    remaining = size_of(row) > remaining ? 0 : remaining - size_of(row);
    evicted.push_back(std::move(row));
  }
  if (auto r = tx->commit(); !r) return rows::db_error(r.error());
  return evicted;
}

// Adds the sizes row by row for the same saturation as in eviction. An empty table gives 0.
StoreResult<std::uint64_t> Store::audio_cache_total() {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT size_bytes FROM audio_cache");
  if (!stmt) return std::unexpected(stmt.error());
  std::uint64_t total = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) return rows::db_error(row.error());
    if (!*row) return total;
    total = saturating_add(total, static_cast<std::uint64_t>(stmt->int64(0)));
    if (auto e = stmt->column_error()) return rows::db_error(*e);
  }
}

// A DELETE that matches no row is no error in SQL, so removing an unknown id changes nothing.
StoreResult<void> Store::audio_cache_remove(std::string_view file_id) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "DELETE FROM audio_cache WHERE file_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, file_id);
  return rows::run(*stmt);
}

}  // namespace ostrel::store
