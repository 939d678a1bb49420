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
#include <span>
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
// The rows of some ids of one kind, in the order of the ids, read in one go; none for
// an id that is not stored.
using ReadRows = std::function<CommandResult<std::vector<std::optional<ReplicaRow>>>(const std::string& kind,
                                                                                     std::span<const std::string> ids)>;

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

// After a replica write of `kind`: re-reads the changed ids (a row that is gone leaves
// the index), drops the removed ids, then commits, all in one hold of the writer, so an
// update of the same rows by another call is never overtaken by this one's older read.
// Does nothing without a searcher or for kind "http". The first failure stops it and
// is logged; it never fails the write.
void reindex(IndexSearcher* searcher, std::string_view kind, std::span<const std::string> changed_ids,
             std::span<const std::string> removed_ids, const ReadRows& read_rows);

}  // namespace ostrel::search
