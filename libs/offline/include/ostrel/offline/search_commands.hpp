// The search commands over the open user's full-text index. A user whose index could
// not be opened at all gets empty results and rebuilds that do nothing.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/search/doc.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::offline {

// The hits, best first: at most 20 without a limit, never more than 100.
CommandResult<std::vector<search::Hit>> search_query(const OfflineState& state, std::string_view query,
                                                     std::optional<std::uint64_t> limit);
CommandResult<void> search_rebuild(const OfflineState& state);

}  // namespace ostrel::offline
