// The outbox commands: changes the web application queued while the service was out of
// reach, drained by the session that opened the user's context. A pushed move, rename
// or delete shows in the replica at once; the index is left as it was.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::offline {

// The new item's seq. When applying it to the replica fails, the item stays queued.
CommandResult<std::int64_t> outbox_push(const OfflineState& state, const std::string& kind,
                                        const std::string& target_id, const std::string& op, const json::Value& payload,
                                        const std::optional<std::string>& owner);
CommandResult<std::vector<store::OutboxItem>> outbox_list(const OfflineState& state,
                                                          const std::optional<std::string>& owner);
CommandResult<std::uint32_t> outbox_count(const OfflineState& state);
CommandResult<std::vector<store::OutboxItem>> outbox_list_failed(const OfflineState& state);
// Drops the item; a dropped "delete" shows its row in the ordinary lists again.
CommandResult<void> outbox_discard(const OfflineState& state, std::int64_t seq);
CommandResult<void> outbox_retry_failed(const OfflineState& state, std::int64_t seq);

CommandResult<std::optional<store::OutboxItem>> outbox_next_due(const OfflineState& state, const std::string& session);
CommandResult<void> outbox_fail(const OfflineState& state, const std::string& session, std::int64_t seq,
                                const std::string& error);
CommandResult<void> outbox_retry(const OfflineState& state, const std::string& session, std::int64_t seq,
                                 const std::string& error);
CommandResult<void> outbox_complete(const OfflineState& state, const std::string& session, std::int64_t seq);

}  // namespace ostrel::offline
