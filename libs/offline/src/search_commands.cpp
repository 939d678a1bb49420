/*
 * Searches the open user's index and rebuilds it from that user's replica, with one context held
 * for the whole call.
 */
#include "ostrel/offline/search_commands.hpp"

#include "ostrel/search/commands.hpp"
#include "replica_rows.hpp"
#include "user_store.hpp"

namespace ostrel::offline {

CommandResult<std::vector<search::Hit>> search_query(const OfflineState& state, std::string_view query,
                                                     std::optional<std::uint64_t> limit) {
  return with_user(state.current(),
                   [&](const UserCtx& ctx) { return search::search_query(ctx.searcher.get(), query, limit); });
}

CommandResult<void> search_rebuild(const OfflineState& state) {
  return with_user(state.current(), [&](const UserCtx& ctx) -> CommandResult<void> {
    // The searcher may be null for a user without an index; the rebuild then still succeeds, and a
    // search finds nothing.
    auto rebuilt = search::search_rebuild(ctx.searcher.get(), all_rows_of(*ctx.store));
    if (!rebuilt) return std::unexpected(rebuilt.error());
    return {};
  });
}

}  // namespace ostrel::offline
