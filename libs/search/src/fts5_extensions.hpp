// What every connection to the index registers before it touches the full-text table:
// the "ngram12" tokenizer and the "ngram_bm25" ranking function.
#pragma once

#include "ostrel/sqlite/sqlite.hpp"

namespace ostrel::search::fts5 {

sqlite::Result<void> register_extensions(sqlite::Connection& conn);

}  // namespace ostrel::search::fts5
