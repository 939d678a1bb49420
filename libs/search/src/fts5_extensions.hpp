// What every connection to the index registers before it touches the full-text table:
// the "ngram12" tokenizer and the "ngram_bm25" ranking function.
#pragma once

#include "sqlite.hpp"

namespace ostrel::search::fts5 {

sql::Result<void> register_extensions(sql::Connection& conn);

}  // namespace ostrel::search::fts5
