// The work behind the search commands, once the caller holds the user's context: the
// searcher is null when the user's index could not be opened at all.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/search/index_searcher.hpp"
#include "ostrel/search/maintenance.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::search {

// 20 when absent, otherwise at most 100.
std::size_t effective_limit(std::optional<std::uint64_t> limit);

// The hits, best first; none without a searcher.
CommandResult<std::vector<Hit>> search_query(const IndexSearcher* searcher, std::string_view query,
                                             std::optional<std::uint64_t> limit);

// JSON null; does nothing without a searcher.
CommandResult<json::Value> search_rebuild(IndexSearcher* searcher, const ReadAllRows& read_all);

}  // namespace ostrel::search
