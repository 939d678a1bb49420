#include "replica_rows.hpp"

namespace ostrel::offline {
namespace {

search::ReplicaRow row_of(store::ReplicaEntry entry) {
  return {std::move(entry.item.kind), std::move(entry.item.id), std::move(entry.item.title), std::move(entry.body)};
}

}  // namespace

search::ReadAllRows all_rows_of(store::Store& store) {
  return [&store]() -> CommandResult<std::vector<search::ReplicaRow>> {
    auto entries = store.list_replica_all();
    if (!entries) return std::unexpected(entries.error().to_command_error());
    std::vector<search::ReplicaRow> rows;
    rows.reserve(entries->size());
    for (auto& entry : *entries) rows.push_back(row_of(std::move(entry)));
    return rows;
  };
}

search::ReadRow row_reader_of(store::Store& store) {
  return [&store](const std::string& kind,
                  const std::string& id) -> CommandResult<std::optional<search::ReplicaRow>> {
    auto entry = store.get_replica(kind, id);
    if (!entry) return std::unexpected(entry.error().to_command_error());
    if (!*entry) return std::optional<search::ReplicaRow>{};
    return std::optional{row_of(std::move(**entry))};
  };
}

}  // namespace ostrel::offline
