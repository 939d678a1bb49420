#include "ostrel/search/index_searcher.hpp"

#include "fts5_extensions.hpp"
#include "ostrel/search/ngram.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace ostrel::search {

namespace {

constexpr const char* kFileName = "index.db";
// The index records which tokenizer cut its grams: 1 lower-cased them, 2 folds case.
// An index cut by an earlier one is still opened, and must be refilled before use.
constexpr std::int64_t kTokenizerVersion = 2;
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
PRAGMA user_version = 2;
COMMIT;
)";

// The full-text table writes out what it holds in memory at the end of every
// statement that changes many rows, and whenever the row ids it is given stop
// ascending; single-row statements in one transaction keep adding to its memory. So
// a batch goes in row by row, in row id order: a document that changes is taken out
// (with the texts it was indexed with) and put back at once, so that the grams both
// versions share cost one entry rather than two; new documents follow (their row ids
// are above every stored one), indexed from the texts in hand.
constexpr std::string_view kFind = "SELECT doc, title, body FROM docs WHERE kind = ?1 AND id = ?2";
constexpr std::string_view kIndexDoc = "INSERT INTO fts(rowid, title, body) VALUES (?1, ?2, ?3)";
constexpr std::string_view kUnindexDoc = "INSERT INTO fts(fts, rowid, title, body) VALUES ('delete', ?1, ?2, ?3)";
constexpr std::string_view kRewrite = "UPDATE docs SET title = ?2, body = ?3 WHERE doc = ?1";
constexpr std::string_view kStore = "INSERT INTO docs(kind, id, title, body) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kUnindex =
    "INSERT INTO fts(fts, rowid, title, body) SELECT 'delete', doc, title, body FROM docs "
    "WHERE doc IN (SELECT value FROM json_each(?1)) ORDER BY doc";
constexpr std::string_view kForget = "DELETE FROM docs WHERE doc IN (SELECT value FROM json_each(?1))";
// Emptying also marks the index as cut by this tokenizer: whatever is added next is.
constexpr const char* kClear =
    "INSERT INTO fts(fts) VALUES ('delete-all'); DELETE FROM docs; PRAGMA user_version = 2;";
constexpr std::string_view kSearch = R"(
SELECT docs.kind, docs.id, docs.title, docs.body, hits.score
FROM (SELECT rowid, ngram_bm25(fts) AS score FROM fts WHERE fts MATCH ?1 ORDER BY score DESC, rowid LIMIT ?2) AS hits
JOIN docs ON docs.doc = hits.rowid
ORDER BY hits.score DESC, hits.rowid)";

static_assert(kTokenizerVersion == 2, "kSchema and kClear write the tokenizer version");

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
  sqlite::Statement find;
  sqlite::Statement index_doc;
  sqlite::Statement unindex_doc;
  sqlite::Statement rewrite;
  sqlite::Statement store;
  sqlite::Statement unindex;
  sqlite::Statement forget;

  static sqlite::Result<std::unique_ptr<Impl>> prepare(sqlite::Connection conn) {
    std::vector<sqlite::Statement> made;
    for (auto sql : {kFind, kIndexDoc, kUnindexDoc, kRewrite, kStore, kUnindex, kForget}) {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      made.push_back(std::move(*stmt));
    }
    return std::unique_ptr<Impl>(new Impl{std::move(conn), std::move(made[0]), std::move(made[1]),
                                          std::move(made[2]), std::move(made[3]), std::move(made[4]),
                                          std::move(made[5]), std::move(made[6])});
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
    find.reset();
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
    unindex.reset();
    unindex.bind(1, array);
    if (auto r = run(unindex); !r) return r;
    forget.reset();
    forget.bind(1, array);
    return run(forget);
  }

  static sqlite::Result<void> run_texts(sqlite::Statement& stmt, std::int64_t doc, std::string_view title,
                                        std::string_view body) {
    stmt.reset();
    stmt.bind(1, doc).bind(2, title).bind(3, body);
    return run(stmt);
  }

  // A stored document whose texts change: the ones it was indexed with, and the new.
  struct Change {
    std::int64_t doc;
    std::string old_title;
    std::string old_body;
    const Doc* now;
  };

  // Where `doc` stands: none when it is not stored, else its row id and, when its
  // stored texts differ, them.
  sqlite::Result<std::optional<Change>> compare(const Doc& doc, bool& same) {
    find.reset();
    find.bind(1, doc.kind).bind(2, doc.id);
    auto row = find.step();
    std::optional<Change> change;
    same = false;
    if (row && *row) {
      const auto title = find.text_view(1), body = find.text_view(2);
      same = title == doc.title && body == doc.body;
      change = Change{find.int64(0), same ? std::string() : std::string(title), same ? std::string() : std::string(body),
                      &doc};
      if (auto e = find.column_error()) row = std::unexpected(*e);
    }
    find.reset();
    if (!row) return std::unexpected(row.error());
    return change;
  }

  // Documents stored with the same texts are left as they are: their grams are the
  // same. Of one kind and id given twice, the later document is the one that stays.
  sqlite::Result<void> put(std::span<const Doc> docs) {
    std::unordered_map<Key, std::size_t, KeyHash> last;
    last.reserve(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) last[Key{docs[i].kind, docs[i].id}] = i;
    std::vector<Change> changed;
    std::vector<std::pair<std::int64_t, const Doc*>> added;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const Doc& doc = docs[i];
      if (last[Key{doc.kind, doc.id}] != i) continue;
      bool same = false;
      auto stored = compare(doc, same);
      if (!stored) return std::unexpected(stored.error());
      if (*stored) {
        if (!same) changed.push_back(std::move(**stored));
        continue;
      }
      store.reset();
      store.bind(1, doc.kind).bind(2, doc.id).bind(3, doc.title).bind(4, doc.body);
      if (auto r = run(store); !r) return r;
      added.emplace_back(conn.last_insert_rowid(), &doc);
    }
    std::ranges::sort(changed, {}, &Change::doc);
    for (const auto& c : changed) {
      if (auto r = run_texts(unindex_doc, c.doc, c.old_title, c.old_body); !r) return r;
      if (auto r = run_texts(index_doc, c.doc, c.now->title, c.now->body); !r) return r;
    }
    for (const auto& [doc, now] : added)
      if (auto r = run_texts(index_doc, doc, now->title, now->body); !r) return r;
    for (const auto& c : changed)
      if (auto r = run_texts(rewrite, c.doc, c.now->title, c.now->body); !r) return r;
    return {};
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

IndexSearcher::IndexSearcher(std::unique_ptr<Writer::Impl> writer, std::unique_ptr<Readers> readers,
                             bool needs_rebuild)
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
