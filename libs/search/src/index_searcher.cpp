#include "ostrel/search/index_searcher.hpp"

#include "batch_table.hpp"
#include "fts5_extensions.hpp"
#include "ostrel/search/ngram.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace ostrel::search {

namespace {

constexpr const char* kFileName = "index.db";
// The index records which tokenizer cut its grams: 1 lower-cased them, 2 folded case
// fully, 3 folds one character to one. An index cut by an earlier one is still
// opened, and must be refilled before use.
constexpr std::int64_t kTokenizerVersion = 3;
constexpr std::int64_t kOldestTokenizerVersion = 1;
// Long enough to ride out another connection's checkpoint or commit, short enough
// that a command never hangs on a stuck one.
constexpr int kBusyTimeoutMs = 5000;
// About the writer's memory budget of 15,000,000 bytes, in KiB as cache_size takes it.
constexpr const char* kWriterCache = "PRAGMA cache_size = -14648";
// A rebuild of a large replica holds the writer for a while; anything far beyond
// that is a stuck holder, and the waiting write gives up with an error.
constexpr auto kWriterWait = std::chrono::seconds(120);
constexpr std::size_t kIdleReaders = 8;

// Stored fields live in `docs`; the full-text table indexes its title and body and
// records per row only which field holds a gram, not where or how often. Two opens of
// one empty folder may race to create it, so creating is idempotent.
constexpr const char* kSchema = R"(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS docs(
  doc INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  UNIQUE(kind, id));
CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(
  title, body, content='docs', content_rowid='doc', tokenize='ngram12', detail=column);
PRAGMA user_version = 3;
COMMIT;
)";

// The full-text table writes out what it holds in memory at the end of every
// statement that changes many rows, and whenever the row ids it is given stop
// ascending. So a batch reaches it in one statement, in row id order: a document
// that changes is taken out (with the texts it was indexed with, still in `docs`) and
// put back at once, so that the grams both versions share cost one entry rather than
// two; new documents follow, under row ids above every stored one. Only then does
// `docs` take the new texts. The rows come from the writer's "batch" table.
constexpr std::string_view kFind = "SELECT doc FROM docs WHERE kind = ?1 AND id = ?2";
constexpr std::string_view kStoredOf =
    "SELECT batch.rowid, docs.doc, docs.title = batch.title AND docs.body = batch.body "
    "FROM batch CROSS JOIN docs ON docs.kind = batch.kind AND docs.id = batch.id";
constexpr std::string_view kLastDoc = "SELECT coalesce(max(doc), 0) FROM docs";
constexpr std::string_view kIndexBatch =
    "INSERT INTO fts(fts, rowid, title, body) "
    "SELECT batch.command, batch.doc, coalesce(docs.title, batch.title), coalesce(docs.body, batch.body) "
    "FROM batch LEFT JOIN docs ON batch.command IS NOT NULL AND docs.doc = batch.doc ORDER BY batch.rowid";
constexpr std::string_view kWriteBatch =
    "INSERT INTO docs(doc, kind, id, title, body) SELECT doc, kind, id, title, body FROM batch "
    "WHERE command IS NULL ON CONFLICT(doc) DO UPDATE SET title = excluded.title, body = excluded.body";
constexpr std::string_view kUnindex =
    "INSERT INTO fts(fts, rowid, title, body) SELECT 'delete', doc, title, body FROM docs "
    "WHERE doc IN (SELECT value FROM json_each(?1)) ORDER BY doc";
constexpr std::string_view kForget = "DELETE FROM docs WHERE doc IN (SELECT value FROM json_each(?1))";
// Emptying also marks the index as cut by this tokenizer: whatever is added next is.
constexpr const char* kClear = "INSERT INTO fts(fts) VALUES ('delete-all'); DELETE FROM docs; PRAGMA user_version = 3;";
constexpr std::string_view kSearch = R"(
SELECT docs.kind, docs.id, docs.title, docs.body, hits.score
FROM (SELECT rowid, ngram_bm25(fts) AS score FROM fts WHERE fts MATCH ?1 ORDER BY score DESC, rowid LIMIT ?2) AS hits
JOIN docs ON docs.doc = hits.rowid
ORDER BY hits.score DESC, hits.rowid)";

static_assert(kTokenizerVersion == 3, "kSchema and kClear write the tokenizer version");

SearchError engine(const sqlite::Error& e) { return SearchError::index(e.message); }

// Every term must be present; each one is quoted as an FTS5 string so that no query
// text is ever read as query syntax.
std::string match_expression(const std::vector<std::string>& terms) {
  std::string out;
  for (const auto& term : terms) {
    if (!out.empty()) out += " AND ";
    out += '"';
    for (char c : term) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

sqlite::Result<sqlite::Connection> connect(const std::filesystem::path& file) {
  auto conn = sqlite::Connection::open(file, kBusyTimeoutMs);
  if (!conn) return conn;
  if (auto r = fts5::register_extensions(*conn); !r) return std::unexpected(r.error());
  return conn;
}

sqlite::Result<std::int64_t> single_integer(sqlite::Connection& conn, std::string_view query) {
  auto stmt = conn.prepare(query);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->int64(0) : 0;
}

}  // namespace

// A document's kind and id, as a batch looks them up.
using Key = std::pair<std::string_view, std::string_view>;
struct KeyHash {
  std::size_t operator()(const Key& key) const {
    const std::hash<std::string_view> hash;
    return hash(key.first) * 31 + hash(key.second);
  }
};

// Row ids as the JSON array the batch statements take.
std::string id_array(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (auto id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "]";
}

struct IndexSearcher::Writer::Impl {
  sqlite::Connection conn;
  // What the "batch" table shows; empty but while a batch runs.
  std::unique_ptr<std::span<const batch::Row>> batch_rows;
  sqlite::Statement find;
  sqlite::Statement stored_of;
  sqlite::Statement last_doc;
  sqlite::Statement index_batch;
  sqlite::Statement write_batch;
  sqlite::Statement unindex;
  sqlite::Statement forget;

  static sqlite::Result<std::unique_ptr<Impl>> prepare(sqlite::Connection conn) {
    auto batch_rows = std::make_unique<std::span<const batch::Row>>();
    if (auto r = batch::register_table(conn, batch_rows.get()); !r) return std::unexpected(r.error());
    std::vector<sqlite::Statement> made;
    for (auto sql : {kFind, kStoredOf, kLastDoc, kIndexBatch, kWriteBatch, kUnindex, kForget}) {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      made.push_back(std::move(*stmt));
    }
    return std::unique_ptr<Impl>(new Impl{std::move(conn), std::move(batch_rows), std::move(made[0]),
                                          std::move(made[1]), std::move(made[2]), std::move(made[3]),
                                          std::move(made[4]), std::move(made[5]), std::move(made[6])});
  }

  // Writes gather in one transaction that `commit` ends; readers on their own
  // connections never see it before then.
  sqlite::Result<void> begin() {
    if (conn.in_transaction()) return {};
    return conn.run("BEGIN IMMEDIATE");
  }

  static sqlite::Result<void> run(sqlite::Statement& stmt) {
    auto r = stmt.run();
    stmt.reset();
    return r;
  }

  // The row id stored under a kind and id, if any.
  sqlite::Result<std::optional<std::int64_t>> look_up(std::string_view kind, std::string_view id) {
    find.bind(1, kind).bind(2, id);
    auto row = find.step();
    std::optional<std::int64_t> doc;
    if (row && *row) {
      doc = find.int64(0);
      if (auto e = find.column_error()) row = std::unexpected(*e);
    }
    find.reset();
    if (!row) return std::unexpected(row.error());
    return doc;
  }

  sqlite::Result<void> drop(std::string_view kind, std::span<const std::string> ids) {
    std::vector<std::int64_t> docs;
    for (const auto& id : ids) {
      auto stored = look_up(kind, id);
      if (!stored) return std::unexpected(stored.error());
      if (*stored) docs.push_back(**stored);
    }
    if (docs.empty()) return {};
    const auto array = id_array(docs);
    unindex.bind(1, array);
    if (auto r = run(unindex); !r) return r;
    forget.bind(1, array);
    return run(forget);
  }

  // Runs `f` while the "batch" table shows `rows`.
  template <class F>
  sqlite::Result<void> with_batch(std::span<const batch::Row> rows, F&& f) {
    *batch_rows = rows;
    auto r = f();
    *batch_rows = {};
    return r;
  }

  // Marks each row with the row id it is stored under, and whether its texts are the
  // stored ones.
  sqlite::Result<std::vector<bool>> find_stored(std::vector<batch::Row>& rows) {
    std::vector<bool> same(rows.size(), false);
    sqlite::Result<void> read = with_batch(rows, [&]() -> sqlite::Result<void> {
      for (;;) {
        auto row = stored_of.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        const auto at = static_cast<std::size_t>(stored_of.int64(0));
        rows[at].doc = stored_of.int64(1);
        same[at] = stored_of.int64(2) != 0;
        if (auto e = stored_of.column_error()) return std::unexpected(*e);
      }
    });
    stored_of.reset();
    if (!read) return std::unexpected(read.error());
    return same;
  }

  // Documents stored with the same texts are left as they are: their grams are the
  // same. Of one kind and id given twice, the later document is the one that stays.
  sqlite::Result<void> put(std::span<const Doc> docs) {
    std::unordered_map<Key, std::size_t, KeyHash> last;
    last.reserve(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) last[Key{docs[i].kind, docs[i].id}] = i;
    std::vector<batch::Row> given;
    given.reserve(last.size());
    for (std::size_t i = 0; i < docs.size(); ++i)
      if (last[Key{docs[i].kind, docs[i].id}] == i) given.push_back({std::nullopt, false, &docs[i]});
    auto same = find_stored(given);
    if (!same) return std::unexpected(same.error());

    std::vector<batch::Row> changed, added;
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (!given[i].doc) added.push_back(given[i]);
      else if (!(*same)[i]) changed.push_back(given[i]);
    }
    if (changed.empty() && added.empty()) return {};
    std::ranges::sort(changed, {}, [](const batch::Row& row) { return *row.doc; });

    auto stored = last_doc.step();
    const std::int64_t top = stored && *stored ? last_doc.int64(0) : 0;
    last_doc.reset();
    if (!stored) return std::unexpected(stored.error());
    if (top > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(added.size()))
      return std::unexpected(sqlite::Error{0, "no row ids left in the index"});

    std::vector<batch::Row> plan;
    plan.reserve(2 * changed.size() + added.size());
    for (const auto& row : changed) {
      plan.push_back({row.doc, true, row.now});
      plan.push_back({row.doc, false, row.now});
    }
    std::int64_t next = top;
    for (const auto& row : added) plan.push_back({++next, false, row.now});
    return with_batch(plan, [&]() -> sqlite::Result<void> {
      if (auto r = run(index_batch); !r) return r;
      return run(write_batch);
    });
  }
};

struct IndexSearcher::Readers {
  struct Reader {
    sqlite::Connection conn;
    sqlite::Statement query;
  };

  std::filesystem::path file;
  std::mutex mutex;
  std::vector<std::unique_ptr<Reader>> idle;

  sqlite::Result<std::unique_ptr<Reader>> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto reader = std::move(idle.back());
        idle.pop_back();
        return reader;
      }
    }
    auto conn = connect(file);
    if (!conn) return std::unexpected(conn.error());
    auto query = conn->prepare(kSearch);
    if (!query) return std::unexpected(query.error());
    return std::make_unique<Reader>(Reader{std::move(*conn), std::move(*query)});
  }

  void give_back(std::unique_ptr<Reader> reader) {
    reader->query.reset();
    std::lock_guard lock(mutex);
    if (idle.size() < kIdleReaders) idle.push_back(std::move(reader));
  }
};

IndexSearcher::IndexSearcher(std::unique_ptr<Writer::Impl> writer, std::unique_ptr<Readers> readers, bool needs_rebuild)
    : writer_(std::move(writer)), readers_(std::move(readers)), needs_rebuild_(needs_rebuild) {}

IndexSearcher::~IndexSearcher() = default;

SearchResult<std::unique_ptr<IndexSearcher>> IndexSearcher::open(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(SearchError::io(IoError::from(ec)));
  const auto file = folder / kFileName;

  auto conn = connect(file);
  if (!conn) return std::unexpected(engine(conn.error()));
  if (auto r = conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL"); !r)
    return std::unexpected(engine(r.error()));
  auto version = single_integer(*conn, "PRAGMA user_version");
  if (!version) return std::unexpected(engine(version.error()));
  auto objects = single_integer(*conn, "SELECT count(*) FROM sqlite_schema");
  if (!objects) return std::unexpected(engine(objects.error()));

  const bool fresh = *version == 0 && *objects == 0;
  if (fresh) {
    if (auto r = conn->exec(kSchema); !r) return std::unexpected(engine(r.error()));
  } else if (*version < kOldestTokenizerVersion || *version > kTokenizerVersion) {
    return std::unexpected(SearchError::index("unknown index format " + std::to_string(*version)));
  }
  if (auto r = conn->exec(kWriterCache); !r) return std::unexpected(engine(r.error()));

  auto writer = Writer::Impl::prepare(std::move(*conn));
  if (!writer) return std::unexpected(engine(writer.error()));
  auto readers = std::make_unique<Readers>();
  readers->file = file;
  // Opening one reader now proves the index can be searched before anyone relies on it.
  auto first = readers->take();
  if (!first) return std::unexpected(engine(first.error()));
  readers->give_back(std::move(*first));
  const bool needs_rebuild = fresh || *version != kTokenizerVersion;
  return std::unique_ptr<IndexSearcher>(new IndexSearcher(std::move(*writer), std::move(readers), needs_rebuild));
}

SearchResult<IndexSearcher::Writer> IndexSearcher::writer() {
  std::unique_lock lock(writer_mutex_, kWriterWait);
  if (!lock.owns_lock()) return std::unexpected(SearchError::index("index writer still busy after 120 s"));
  return Writer(*writer_, std::move(lock));
}

SearchResult<void> IndexSearcher::Writer::upsert(std::span<const Doc> docs) {
  if (docs.empty()) return {};
  if (auto r = impl_->begin(); !r) return std::unexpected(engine(r.error()));
  if (auto r = impl_->put(docs); !r) return std::unexpected(engine(r.error()));
  return {};
}

SearchResult<void> IndexSearcher::Writer::remove(std::string_view kind, std::span<const std::string> ids) {
  if (ids.empty()) return {};
  if (auto r = impl_->begin(); !r) return std::unexpected(engine(r.error()));
  if (auto r = impl_->drop(kind, ids); !r) return std::unexpected(engine(r.error()));
  return {};
}

SearchResult<void> IndexSearcher::Writer::remove(std::string_view kind, std::string_view id) {
  const std::string one(id);
  return remove(kind, std::span(&one, 1));
}

SearchResult<void> IndexSearcher::Writer::clear() {
  if (auto r = impl_->begin(); !r) return std::unexpected(engine(r.error()));
  if (auto r = impl_->conn.exec(kClear); !r) return std::unexpected(engine(r.error()));
  return {};
}

SearchResult<void> IndexSearcher::Writer::commit() {
  if (!impl_->conn.in_transaction()) return {};
  if (auto r = impl_->conn.run("COMMIT"); !r) return std::unexpected(engine(r.error()));
  return {};
}

void IndexSearcher::Writer::discard() {
  if (impl_->conn.in_transaction()) (void)impl_->conn.run("ROLLBACK");
}

SearchResult<void> IndexSearcher::upsert(std::span<const Doc> docs) {
  auto w = writer();
  if (!w) return std::unexpected(w.error());
  return w->upsert(docs);
}

SearchResult<void> IndexSearcher::remove(std::string_view kind, std::string_view id) {
  auto w = writer();
  if (!w) return std::unexpected(w.error());
  return w->remove(kind, id);
}

SearchResult<void> IndexSearcher::clear() {
  auto w = writer();
  if (!w) return std::unexpected(w.error());
  return w->clear();
}

SearchResult<void> IndexSearcher::commit() {
  auto w = writer();
  if (!w) return std::unexpected(w.error());
  return w->commit();
}

SearchResult<std::vector<Hit>> IndexSearcher::search(std::string_view query, std::size_t limit) const {
  const auto terms = query_terms(query);
  if (limit == 0 || terms.empty()) return std::vector<Hit>{};

  auto reader = readers_->take();
  if (!reader) return std::unexpected(engine(reader.error()));
  auto& stmt = (*reader)->query;
  const auto capped = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  stmt.bind(1, match_expression(terms)).bind(2, capped);

  std::vector<Hit> hits;
  for (;;) {
    auto row = stmt.step();
    if (!row) {
      readers_->give_back(std::move(*reader));
      return std::unexpected(engine(row.error()));
    }
    if (!*row) break;
    // A stored field that is no text reads as empty, as a missing value would.
    hits.push_back(Hit{stmt.text(0), stmt.text(1), stmt.text(2), snippet(stmt.text_view(3), query),
                       static_cast<float>(stmt.real(4))});
  }
  readers_->give_back(std::move(*reader));
  return hits;
}

}  // namespace ostrel::search
