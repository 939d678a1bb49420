// Keeping a user's index in step with the replica it caches: opening (and repairing)
// it, rebuilding it, and updating it after replica writes. The replica is reached only
// through the callbacks below, so this library needs nothing of the store.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/search/doc.hpp"
#include "ostrel/search/index_searcher.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

// What the index reads of one replica row.
struct ReplicaRow {
  std::string kind;
  std::string id;
  std::string title;
  std::optional<std::string> body;  // none until the body has been fetched
};

// Every replica row, in the store's order; a store failure comes already converted.
using ReadAllRows = std::function<CommandResult<std::vector<ReplicaRow>>()>;
// One row by kind and id, or none when it is not stored.
using ReadRow = std::function<CommandResult<std::optional<ReplicaRow>>(const std::string& kind, const std::string& id)>;

// The kind the web application caches the service's responses under; never indexed.
inline constexpr std::string_view kUnindexedKind = "http";

Doc doc_of(ReplicaRow row);

// Opens the index in `folder`. One that cannot be opened is deleted and made anew;
// a new index is filled from the replica at once, since an empty index over a
// replica that holds rows would answer every search wrongly. None when even a new
// index cannot be opened. Failures are logged, never returned.
std::unique_ptr<IndexSearcher> open_index(const std::filesystem::path& folder, const ReadAllRows& read_all);

// Replaces the index's content with every replica row but those of kind "http",
// holding the writer throughout so that no other commit publishes it half-filled.
CommandResult<void> rebuild_index(IndexSearcher& searcher, const ReadAllRows& read_all);

// After a replica write of `kind`: re-reads each changed id (a row that is gone leaves
// the index), drops each removed id, then commits. Does nothing without a searcher or
// for kind "http". The first failure stops it and is logged; it never fails the write.
void reindex(IndexSearcher* searcher, std::string_view kind, const std::vector<std::string>& changed_ids,
             const std::vector<std::string>& removed_ids, const ReadRow& read_row);

}  // namespace ostrel::search
