// A batch of documents in memory, read by SQL as the table "batch": a write of many
// documents then runs as a few statements over all of them instead of a few per
// document. The table is the writer connection's own; it shows whatever rows the
// writer last handed it, in their order, and never copies a text.
#pragma once

#include "ostrel/search/doc.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace ostrel::search::batch {

// One row: a document's row id when it has one, whether the row takes the document
// out of the full-text table (its stored texts then come from `docs`, and `now` is
// left unread), and the document as it is now.
struct Row {
  std::optional<std::int64_t> doc;
  bool unindex = false;
  const Doc* now = nullptr;
};

// Columns: rowid (the position in `rows`), command ('delete' on unindexing rows, else
// NULL), doc, kind, id, title, body. "ORDER BY rowid" costs no sort.
sqlite::Result<void> register_table(sqlite::Connection& conn, const std::span<const Row>* rows);

}  // namespace ostrel::search::batch
