/*
 * Turns the store's rows into the rows the index reads, through one reader for the whole replica
 * and one for chosen ids of a kind. Both keep a reference to the store and query it only when
 * called, so the store must outlive the reader.
 */
#include "replica_rows.hpp"

namespace ostrel::offline {
namespace {

search::ReplicaRow row_of(store::ReplicaText text) {
  return {std::move(text.kind), std::move(text.id), std::move(text.title), std::move(text.body)};
}

}  // namespace

search::ReadAllRows all_rows_of(store::Store& store) {
  return [&store]() -> CommandResult<std::vector<search::ReplicaRow>> {
    auto texts = store::command_result(store.list_replica_texts());
    if (!texts) return std::unexpected(texts.error());
    std::vector<search::ReplicaRow> rows;
    rows.reserve(texts->size());
    for (auto& text : *texts) rows.push_back(row_of(std::move(text)));
    return rows;
  };
}

search::ReadRows rows_reader_of(store::Store& store) {
  return [&store](const std::string& kind,
                  std::span<const std::string> ids) -> CommandResult<std::vector<std::optional<search::ReplicaRow>>> {
    auto texts = store::command_result(store.get_replica_texts(kind, ids));
    if (!texts) return std::unexpected(texts.error());
    std::vector<std::optional<search::ReplicaRow>> rows;
    rows.reserve(texts->size());
    // A missing row stays as nullopt in its place, so the result keeps the length and order of the
    // store's answer.
    for (auto& text : *texts) rows.push_back(text ? std::optional(row_of(std::move(*text))) : std::nullopt);
    return rows;
  };
}

}  // namespace ostrel::offline
