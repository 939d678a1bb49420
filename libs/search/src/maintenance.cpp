/*
 * Fills and updates the full-text index from the replica's rows. A full rebuild and a small update
 * both turn rows into Docs, write them through the searcher's writer and end in a commit, before
 * which searches do not see the changes. rebuild_index returns its error to the caller, while
 * open_index and reindex only log theirs, so index trouble does not fail the work around them.
 */
#include "ostrel/search/maintenance.hpp"

#include "ostrel/base/log.hpp"

#include <system_error>

namespace ostrel::search {

namespace {

constexpr std::string_view kTarget = "ostrel_client_lib::offline";

void rebuild_logged(IndexSearcher& searcher, const ReadAllRows& read_all) {
  if (auto r = rebuild_index(searcher, read_all); !r) log::warn(kTarget, "重建全文索引失败:{}", r.error().message);
}

}  // namespace

Doc doc_of(ReplicaRow row) {
  return Doc{std::move(row.kind), std::move(row.id), std::move(row.title), std::move(row.body).value_or("")};
}

std::unique_ptr<IndexSearcher> open_index(const std::filesystem::path& folder, const ReadAllRows& read_all) {
  if (auto opened = IndexSearcher::open(folder)) {
    // A failed rebuild is only logged, so the caller still gets a searcher that opened.
    if ((*opened)->needs_rebuild()) rebuild_logged(**opened, read_all);
    return std::move(*opened);
  }
  log::warn(kTarget, "全文索引打不开,删除后重建");
  std::error_code ignored;
  // The error is dropped because the second open decides: if that fails too, the result is null,
  // which reindex accepts as "no index".
  std::filesystem::remove_all(folder, ignored);
  auto reopened = IndexSearcher::open(folder);
  if (!reopened) return nullptr;
  rebuild_logged(**reopened, read_all);
  return std::move(*reopened);
}

// The replica is read before anything is cleared, and a failure after the clear drops
// what the rebuild left pending: either way the last committed index stays in place
// rather than waiting, emptied, for the next update's commit.
CommandResult<void> rebuild_index(IndexSearcher& searcher, const ReadAllRows& read_all) {
  auto writer = searcher.writer();
  if (!writer) return std::unexpected(writer.error().to_command_error());
  auto rows = read_all();
  if (!rows) return std::unexpected(rows.error());
  std::vector<Doc> docs;
  docs.reserve(rows->size());
  for (auto& row : *rows)
    if (row.kind != kUnindexedKind) docs.push_back(doc_of(std::move(row)));
  auto written = [&]() -> SearchResult<void> {
    if (auto r = writer->clear(); !r) return r;
    if (auto r = writer->upsert(docs); !r) return r;
    return writer->commit();
  }();
  if (!written) {
    writer->discard();
    return std::unexpected(written.error().to_command_error());
  }
  return {};
}

void reindex(IndexSearcher* searcher, std::string_view kind, std::span<const std::string> changed_ids,
             std::span<const std::string> removed_ids, const ReadRows& read_rows) {
  if (!searcher || kind == kUnindexedKind) return;
  auto fail = [](const std::string& text) { log::warn(kTarget, "更新全文索引失败:{}", text); };
  auto writer = searcher->writer();
  if (!writer) return fail(writer.error().display());
  std::vector<std::string> gone(removed_ids.begin(), removed_ids.end());
  if (!changed_ids.empty()) {
    auto rows = read_rows(std::string(kind), changed_ids);
    if (!rows) return fail(rows.error().message);
    std::vector<Doc> docs;
    docs.reserve(rows->size());
    // Row i answers changed_ids[i], so the two lists must stay in step. An empty slot means the
    // row no longer exists: for changed ids {a, b} with only a found, a is upserted and b joins
    // the ids to remove.
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if ((*rows)[i]) docs.push_back(doc_of(std::move(*(*rows)[i])));
      else gone.push_back(changed_ids[i]);
    }
    if (auto r = writer->upsert(docs); !r) return fail(r.error().display());
  }
  if (auto r = writer->remove(kind, gone); !r) return fail(r.error().display());
  if (auto r = writer->commit(); !r) fail(r.error().display());
}

}  // namespace ostrel::search
