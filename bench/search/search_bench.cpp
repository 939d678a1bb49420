// Rebuild and search of the ngram12 index, each beside the same work on a plain FTS5
// table with SQLite's built-in trigram tokenizer as the reference.
#include "corpus.hpp"
#include "ostrel/search/index_searcher.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace ostrel::search::bench {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kRebuildDocs = 5'000;
constexpr std::size_t kRebuildBodyChars = 2'000;  // about 10 million characters in all
constexpr std::size_t kSearchDocs = 5'000;
constexpr std::size_t kSearchBodyChars = 400;
constexpr std::size_t kSearchLimit = 20;

// Built on first use and then kept. The benchmarks fetch it before their timed loop, so generating
// the text is not measured.
const std::vector<Doc>& rebuild_corpus() {
  static const auto docs = make_corpus(kRebuildDocs, kRebuildBodyChars);
  return docs;
}

const std::vector<Doc>& search_corpus() {
  static const auto docs = make_corpus(kSearchDocs, kSearchBodyChars);
  return docs;
}

// Every index of the run lives under one temporary folder, removed when the run ends.
stdfs::path fresh_folder(const std::string& name) {
  // `name` must differ between benchmarks, because an existing folder of that name is emptied,
  // along with an index that may still be open in it.
  static const testing::TempDir root;
  auto folder = root.path / name;
  stdfs::remove_all(folder);
  stdfs::create_directories(folder);
  return folder;
}

// Adds up every regular file below the folder, so any journal files beside the database count
// towards the index size.
std::uintmax_t folder_bytes(const stdfs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// Each step runs only if the one before it succeeded, so nothing is committed after a failed clear
// or upsert. The returned searcher is open, and the caller decides when it closes.
std::unique_ptr<IndexSearcher> ngram_index(const stdfs::path& folder, const std::vector<Doc>& docs) {
  auto opened = IndexSearcher::open(folder);
  if (!opened) throw std::runtime_error(opened.error().display());
  auto writer = (*opened)->writer();
  if (!writer || !writer->clear() || !writer->upsert(docs) || !writer->commit())
    throw std::runtime_error("ngram12 rebuild failed");
  return std::move(*opened);
}

// The reference: one FTS5 table that stores its own content, trigram tokenizer.
class TrigramTable {
 public:
  explicit TrigramTable(const stdfs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) fail();
    // sqlite3_exec runs all statements of the string in order. A negative cache_size is in KiB, so
    // this is about 14.3 MiB. UNINDEXED columns are stored and returned but can't be matched, so
    // only title and body take part in a search.
    exec(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -14648;"
        "CREATE VIRTUAL TABLE IF NOT EXISTS t USING fts5(kind UNINDEXED, id UNINDEXED, title, body, "
        "tokenize = 'trigram')");
  }
  ~TrigramTable() { sqlite3_close_v2(db_); }

  void fill(const std::vector<Doc>& docs) {
    // One transaction surrounds the delete and all inserts; without it SQLite would commit every
    // row separately, and the rebuild time would mostly measure commits.
    exec("BEGIN IMMEDIATE; DELETE FROM t");
    sqlite3_stmt* insert = prepare("INSERT INTO t(kind, id, title, body) VALUES (?1, ?2, ?3, ?4)");
    for (const auto& d : docs) {
      bind(insert, 1, d.kind);
      bind(insert, 2, d.id);
      bind(insert, 3, d.title);
      bind(insert, 4, d.body);
      if (sqlite3_step(insert) != SQLITE_DONE) fail();
      // A statement that has been stepped must be reset before new values can be bound to it for
      // the next row.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
  }

  std::size_t search(const std::string& query, std::size_t limit) {
    // Prepared at the first search and reused, so only the first sample includes the preparation.
    // Ordering by rank puts the best bm25 match first, before the limit cuts the list.
    if (!search_) search_ = prepare("SELECT kind, id, title, bm25(t) FROM t WHERE t MATCH ?1 ORDER BY rank LIMIT ?2");
    // Quoting makes FTS5 read each word as a string instead of query syntax. A space closes one
    // string and opens the next, so budget risk becomes "budget" AND "risk", and a quote inside a
    // word is doubled. Two spaces in a row would leave an empty string between them.
    std::string quoted = "\"";
    for (char c : query) {
      if (c == '"') quoted += '"';
      if (c == ' ') {
        quoted += "\" AND \"";
        continue;
      }
      quoted += c;
    }
    quoted += '"';
    bind(search_, 1, quoted);
    sqlite3_bind_int64(search_, 2, static_cast<sqlite3_int64>(limit));
    // Stepping through every row makes SQLite produce the whole result, so the timing covers all
    // hits up to the limit and not just the first.
    std::size_t rows = 0;
    while (sqlite3_step(search_) == SQLITE_ROW) ++rows;
    // Ends the read and makes the statement ready for the next query's values.
    sqlite3_reset(search_);
    return rows;
  }

 private:
  // The message is that of the latest failed call on this connection, so it has to be read before
  // another call replaces it.
  [[noreturn]] void fail() { throw std::runtime_error(sqlite3_errmsg(db_)); }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  }
  // The caller owns the statement: `fill` finalizes its own after the last row, while `search`
  // keeps its one in `search_`.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail();
    return s;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may change or go away before the
  // statement runs. Parameters are numbered from 1.
  static void bind(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* search_ = nullptr;
};

// Call it after the loop, when the last rebuild's index is closed and on disk. kIsRate divides
// `chars` by the measured time; as `chars` is the text of one rebuild, the rate holds only for a
// single iteration.
void report_rebuild(benchmark::State& state, const stdfs::path& folder, std::size_t chars) {
  state.counters["index_MiB"] = static_cast<double>(folder_bytes(folder)) / (1024.0 * 1024.0);
  state.counters["chars"] = static_cast<double>(chars);
  state.counters["chars_per_s"] = benchmark::Counter(static_cast<double>(chars), benchmark::Counter::kIsRate);
}

void BM_Rebuild_Ngram12(benchmark::State& state) {
  const auto& docs = rebuild_corpus();
  const auto folder = fresh_folder("rebuild-ngram12");
  for (auto _ : state) {
    state.PauseTiming();
    // Deleting the old index is kept out of the timing. The folder itself goes too, so opening the
    // index has to create it again.
    stdfs::remove_all(folder);
    state.ResumeTiming();
    ngram_index(folder, docs);  // closing it checkpoints the journal into the file
  }
  report_rebuild(state, folder, characters_of(docs));
}

void BM_Rebuild_Trigram_Reference(benchmark::State& state) {
  const auto& docs = rebuild_corpus();
  const auto folder = fresh_folder("rebuild-trigram");
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(folder);
    stdfs::create_directories(folder);
    state.ResumeTiming();
    // The temporary table is destroyed at the end of this statement, so opening, filling and
    // closing are all timed, as they are for the other index.
    TrigramTable(folder / "index.db").fill(docs);
  }
  report_rebuild(state, folder, characters_of(docs));
}

// `search` takes a query and returns its number of hits. Each call is timed separately because the
// library reports an average, from which no percentile can be derived.
template <class Search>
void measure_searches(benchmark::State& state, Search search) {
  const auto queries = make_queries(200);
  std::vector<double> micros;
  std::size_t next = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    // The 200 queries are used in turn and start over: 2,000 iterations run each of them ten
    // times.
    const auto& query = queries[next++ % queries.size()];
    const auto start = std::chrono::steady_clock::now();
    hits += search(query);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // Cuts the position down instead of rounding it: with 2,000 samples, 0.99 gives 1979.01 and so
  // index 1979. At least one sample is needed.
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(micros.size());
}

void BM_Search_Ngram12(benchmark::State& state) {
  const auto folder = fresh_folder("search-ngram12");
  // The index is filled before the timed loop and stays open through it, so the samples contain
  // searches only.
  auto index = ngram_index(folder, search_corpus());
  measure_searches(state, [&](const std::string& query) {
    auto hits = index->search(query, kSearchLimit);
    if (!hits) throw std::runtime_error(hits.error().display());
    return hits->size();
  });
}

void BM_Search_Trigram_Reference(benchmark::State& state) {
  const auto folder = fresh_folder("search-trigram");
  TrigramTable table(folder / "index.db");
  table.fill(search_corpus());
  measure_searches(state, [&](const std::string& query) { return table.search(query, kSearchLimit); });
}

}  // namespace

// One iteration, which the characters per second in `report_rebuild` rely on.
BENCHMARK(BM_Rebuild_Ngram12)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Rebuild_Trigram_Reference)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Search_Ngram12)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_Search_Trigram_Reference)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace ostrel::search::bench

BENCHMARK_MAIN();
