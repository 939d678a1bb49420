/*
 * Supplies FTS5 with a tokenizer that cuts documents into grams and a ranking function that scores
 * matching rows. `register_extensions` obtains the FTS5 API through `fts5_of` and registers both
 * on one connection. While a query runs, `rank` is called per row: the first call has
 * `gather_stats` collect table-wide figures, and later calls reuse them. Callbacks that allocate
 * turn `std::bad_alloc` into SQLite's out-of-memory result, since no exception may cross its C
 * frames.
 */
#include "fts5_extensions.hpp"

#include "ostrel/search/ngram.hpp"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace ostrel::search::fts5 {

namespace {

// The tokenizer keeps no state; every table and connection shares this one marker.
struct Ngram12 {};
Ngram12 shared_tokenizer;

int create_tokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  *out = reinterpret_cast<Fts5Tokenizer*>(&shared_tokenizer);
  return SQLITE_OK;
}

// Nothing to free: the handle points at the static marker.
void delete_tokenizer(Fts5Tokenizer*) {}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// Documents are cut into grams. A query string is already one term built by
// `query_terms`, so it stays one token: splitting it again would turn a pair into a
// phrase of three grams.
int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int length, TokenCallback token) {
  if (length <= 0) return SQLITE_OK;
  std::string_view input(text, static_cast<std::size_t>(length));
  try {
    if (flags & FTS5_TOKENIZE_QUERY) {
      std::string term;
      for (auto c : characters(input)) term += fold_character(c);
      // The offsets 0 to `length` span the original input, whose byte length may differ from the
      // folded term's.
      return token(ctx, 0, term.data(), static_cast<int>(term.size()), 0, length);
    }
    int rc = SQLITE_OK;
    for_each_gram(input, [&](std::string_view gram, std::size_t begin, std::size_t end) {
      rc = token(ctx, 0, gram.data(), static_cast<int>(gram.size()), static_cast<int>(begin), static_cast<int>(end));
      return rc == SQLITE_OK;
    });
    return rc;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

fts5_tokenizer ngram12_tokenizer{create_tokenizer, delete_tokenizer, tokenize};

// BM25 per field over presence only: each query term counts once in each field that
// holds it, weighted by the term's document frequency in that field and normalised
// by the field's length against its average.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr int kFields = 2;  // title, body

struct QueryStats {
  std::array<double, kFields> average_length{};
  std::vector<std::array<double, kFields>> idf;  // per query term
};

// Called by `xQueryPhrase` once per row holding the term. That inner query has a single phrase,
// hence index 0, and each column is visited once, so the counts are rows per field, not
// occurrences.
int count_fields(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
  auto& counts = *static_cast<std::array<std::int64_t, kFields>*>(user);
  Fts5PhraseIter it;
  int column = -1;
  for (api->xPhraseFirstColumn(fts, 0, &it, &column); column >= 0; api->xPhraseNextColumn(fts, &it, &column))
    if (column < kFields) ++counts[static_cast<std::size_t>(column)];
  return SQLITE_OK;
}

// Visits the matching rows of every query term, which is why `rank` keeps the result for the whole
// query.
int gather_stats(const Fts5ExtensionApi* api, Fts5Context* fts, QueryStats& stats) {
  sqlite3_int64 rows = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  for (int field = 0; field < kFields; ++field) {
    sqlite3_int64 tokens = 0;
    if (int rc = api->xColumnTotalSize(fts, field, &tokens); rc != SQLITE_OK) return rc;
    stats.average_length[static_cast<std::size_t>(field)] =
        rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 0.0;
  }
  const int terms = api->xPhraseCount(fts);
  stats.idf.resize(static_cast<std::size_t>(terms));
  for (int term = 0; term < terms; ++term) {
    std::array<std::int64_t, kFields> with_term{};
    if (int rc = api->xQueryPhrase(fts, term, &with_term, count_fields); rc != SQLITE_OK) return rc;
    for (std::size_t field = 0; field < kFields; ++field) {
      const auto n = static_cast<double>(with_term[field]);
      // With 10 rows, a term in 1 of them gets ln(1 + 9.5/1.5), about 1.99; a term in all 10 gets
      // about 0.05. The leading 1 keeps common terms from scoring below zero.
      stats.idf[static_cast<std::size_t>(term)][field] =
          std::log(1.0 + (static_cast<double>(rows) - n + 0.5) / (n + 0.5));
    }
  }
  return SQLITE_OK;
}

void delete_stats(void* p) { delete static_cast<QueryStats*>(p); }

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  try {
    auto* stats = static_cast<QueryStats*>(api->xGetAuxdata(fts, 0));
    if (!stats) {
      auto fresh = std::make_unique<QueryStats>();
      if (int rc = gather_stats(api, fts, *fresh); rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
      // Ownership passes before the call because `xSetAuxdata` runs `delete_stats` itself if it
      // fails; freeing here as well would delete twice.
      stats = fresh.release();
      if (int rc = api->xSetAuxdata(fts, stats, delete_stats); rc != SQLITE_OK)
        return sqlite3_result_error_code(ctx, rc);
    }
    std::array<double, kFields> length_norm{};
    for (int field = 0; field < kFields; ++field) {
      int length = 0;
      if (int rc = api->xColumnSize(fts, field, &length); rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
      const double average = stats->average_length[static_cast<std::size_t>(field)];
      // An average of zero, as in a field with no tokens, would otherwise divide by zero.
      const double relative = average > 0 ? length / average : 0.0;
      // A field of average length gets 1.2, so a term there scores its full idf (2.2/2.2). At
      // twice the average the norm is 2.1 and the factor falls to 2.2/3.1, about 0.71.
      length_norm[static_cast<std::size_t>(field)] = kK1 * (1.0 - kB + kB * relative);
    }
    double score = 0;
    for (std::size_t term = 0; term < stats->idf.size(); ++term) {
      Fts5PhraseIter it;
      int column = -1;
      for (api->xPhraseFirstColumn(fts, static_cast<int>(term), &it, &column); column >= 0;
           api->xPhraseNextColumn(fts, &it, &column)) {
        if (column >= kFields) continue;
        const auto field = static_cast<std::size_t>(column);
        score += stats->idf[term][field] * (kK1 + 1.0) / (1.0 + length_norm[field]);
      }
    }
    // Higher is better, the reverse of FTS5's built-in `bm25`, so callers must sort descending.
    sqlite3_result_double(ctx, score);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

sqlite::Result<fts5_api*> fts5_of(sqlite::Connection& conn) {
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn.handle(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK)
    return std::unexpected(conn.last_error());
  // FTS5 writes its API pointer into `api` when the statement steps. The type string must match
  // exactly, or `api` stays null; that check also covers a failed step, whose result is ignored.
  sqlite3_bind_pointer(raw, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(raw);
  sqlite3_finalize(raw);
  if (!api) return std::unexpected(sqlite::Error{0, "this SQLite has no FTS5"});
  return api;
}

}  // namespace

sqlite::Result<void> register_extensions(sqlite::Connection& conn) {
  auto api = fts5_of(conn);
  if (!api) return std::unexpected(api.error());
  // If the tokenizer cannot be registered, the ranking function is not attempted, and the caller
  // gets the connection's last error.
  if ((*api)->xCreateTokenizer(*api, "ngram12", nullptr, &ngram12_tokenizer, nullptr) != SQLITE_OK ||
      (*api)->xCreateFunction(*api, "ngram_bm25", nullptr, rank, nullptr) != SQLITE_OK)
    return std::unexpected(conn.last_error());
  return {};
}

}  // namespace ostrel::search::fts5
