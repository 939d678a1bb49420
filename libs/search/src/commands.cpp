/*
 * Implements the search commands over a searcher that may be absent: a query then finds nothing
 * and a rebuild does nothing, both successfully.
 */
#include "ostrel/search/commands.hpp"

#include <algorithm>

namespace ostrel::search {

namespace {

constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kMaxLimit = 100;

}  // namespace

std::size_t effective_limit(std::optional<std::uint64_t> limit) {
  // Absent gives 20, 500 is cut to 100, and an explicit 0 stays 0. Clamping before the cast keeps
  // the value within `size_t`.
  return static_cast<std::size_t>(limit ? std::min(*limit, kMaxLimit) : kDefaultLimit);
}

CommandResult<std::vector<Hit>> search_query(const IndexSearcher* searcher, std::string_view query,
                                             std::optional<std::uint64_t> limit) {
  if (!searcher) return std::vector<Hit>{};
  auto hits = searcher->search(query, effective_limit(limit));
  if (!hits) return std::unexpected(hits.error().to_command_error());
  return std::move(*hits);
}

CommandResult<json::Value> search_rebuild(IndexSearcher* searcher, const ReadAllRows& read_all) {
  if (searcher)
    if (auto r = rebuild_index(*searcher, read_all); !r) return std::unexpected(r.error());
  return json::Value(nullptr);
}

}  // namespace ostrel::search
