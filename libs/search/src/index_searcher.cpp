#include "ostrel/search/index_searcher.hpp"

#include "fts5_extensions.hpp"
#include "ostrel/search/ngram.hpp"
#include "sqlite.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace ostrel::search {

namespace {

constexpr const char* kFileName = "index.db";
constexpr std::int64_t kFormatVersion = 1;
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
PRAGMA user_version = 1;
COMMIT;
)";

constexpr std::string_view kUnindex =
    "INSERT INTO fts(fts, rowid, title, body) SELECT 'delete', doc, title, body FROM docs WHERE kind = ?1 AND id = ?2";
constexpr std::string_view kForget = "DELETE FROM docs WHERE kind = ?1 AND id = ?2";
constexpr std::string_view kStore = "INSERT INTO docs(kind, id, title, body) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kIndex =
    "INSERT INTO fts(rowid, title, body) SELECT doc, title, body FROM docs WHERE doc = ?1";
constexpr const char* kClear = "INSERT INTO fts(fts) VALUES ('delete-all'); DELETE FROM docs;";
constexpr std::string_view kSearch = R"(
SELECT docs.kind, docs.id, docs.title, docs.body, hits.score
FROM (SELECT rowid, ngram_bm25(fts) AS score FROM fts WHERE fts MATCH ?1 ORDER BY score DESC, rowid LIMIT ?2) AS hits
JOIN docs ON docs.doc = hits.rowid
ORDER BY hits.score DESC, hits.rowid)";

SearchError engine(const sql::Error& e) { return SearchError::index(e.message); }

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

sql::Result<sql::Connection> connect(const std::filesystem::path& file) {
  auto conn = sql::Connection::open(file);
  if (!conn) return conn;
  if (auto r = fts5::register_extensions(*conn); !r) return std::unexpected(r.error());
  return conn;
}

sql::Result<std::int64_t> single_integer(sql::Connection& conn, std::string_view query) {
  auto stmt = conn.prepare(query);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->integer(0) : 0;
}

}  // namespace

struct IndexSearcher::Writer::Impl {
  sql::Connection conn;
  sql::Statement unindex;
  sql::Statement forget;
  sql::Statement store;
  sql::Statement index;

  static sql::Result<std::unique_ptr<Impl>> prepare(sql::Connection conn) {
    auto unindex = conn.prepare(kUnindex);
    if (!unindex) return std::unexpected(unindex.error());
    auto forget = conn.prepare(kForget);
    if (!forget) return std::unexpected(forget.error());
    auto store = conn.prepare(kStore);
    if (!store) return std::unexpected(store.error());
    auto index = conn.prepare(kIndex);
    if (!index) return std::unexpected(index.error());
    return std::unique_ptr<Impl>(
        new Impl{std::move(conn), std::move(*unindex), std::move(*forget), std::move(*store), std::move(*index)});
  }

  // Writes gather in one transaction that `commit` ends; readers on their own
  // connections never see it before then.
  sql::Result<void> begin() {
    if (conn.in_transaction()) return {};
    return conn.exec("BEGIN IMMEDIATE");
  }

  sql::Result<void> drop(std::string_view kind, std::string_view id) {
    if (auto r = unindex.bind(1, kind).bind(2, id).run(); !r) return r;
    return forget.bind(1, kind).bind(2, id).run();
  }

  sql::Result<void> put(const Doc& doc) {
    if (auto r = drop(doc.kind, doc.id); !r) return r;
    if (auto r = store.bind(1, doc.kind).bind(2, doc.id).bind(3, doc.title).bind(4, doc.body).run(); !r) return r;
    return index.bind(1, static_cast<std::int64_t>(sqlite3_last_insert_rowid(conn.handle()))).run();
  }
};

struct IndexSearcher::Readers {
  struct Reader {
    sql::Connection conn;
    sql::Statement query;
  };

  std::filesystem::path file;
  std::mutex mutex;
  std::vector<std::unique_ptr<Reader>> idle;

  sql::Result<std::unique_ptr<Reader>> take() {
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
                             bool freshly_created)
    : writer_(std::move(writer)), readers_(std::move(readers)), freshly_created_(freshly_created) {}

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
  } else if (*version != kFormatVersion) {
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
  return std::unique_ptr<IndexSearcher>(new IndexSearcher(std::move(*writer), std::move(readers), fresh));
}

SearchResult<IndexSearcher::Writer> IndexSearcher::writer() {
  std::unique_lock lock(writer_mutex_, kWriterWait);
  if (!lock.owns_lock()) return std::unexpected(SearchError::index("index writer still busy after 120 s"));
  return Writer(*writer_, std::move(lock));
}

SearchResult<void> IndexSearcher::Writer::upsert(std::span<const Doc> docs) {
  if (docs.empty()) return {};
  if (auto r = impl_->begin(); !r) return std::unexpected(engine(r.error()));
  for (const auto& doc : docs)
    if (auto r = impl_->put(doc); !r) return std::unexpected(engine(r.error()));
  return {};
}

SearchResult<void> IndexSearcher::Writer::remove(std::string_view kind, std::string_view id) {
  if (auto r = impl_->begin(); !r) return std::unexpected(engine(r.error()));
  if (auto r = impl_->drop(kind, id); !r) return std::unexpected(engine(r.error()));
  return {};
}

SearchResult<void> IndexSearcher::Writer::clear() {
  if (auto r = impl_->begin(); !r) return std::unexpected(engine(r.error()));
  if (auto r = impl_->conn.exec(kClear); !r) return std::unexpected(engine(r.error()));
  return {};
}

SearchResult<void> IndexSearcher::Writer::commit() {
  if (!impl_->conn.in_transaction()) return {};
  if (auto r = impl_->conn.exec("COMMIT"); !r) return std::unexpected(engine(r.error()));
  return {};
}

void IndexSearcher::Writer::discard() {
  if (impl_->conn.in_transaction()) (void)impl_->conn.exec("ROLLBACK");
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
    hits.push_back(Hit{std::string(stmt.text(0)), std::string(stmt.text(1)), std::string(stmt.text(2)),
                       snippet(stmt.text(3), query), static_cast<float>(stmt.real(4))});
  }
  readers_->give_back(std::move(*reader));
  return hits;
}

}  // namespace ostrel::search
