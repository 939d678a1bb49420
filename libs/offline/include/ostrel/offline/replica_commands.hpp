// The replica commands: the web application's local copy of the user's cloud items.
// Each takes the user's context through its guard and works on that context's store
// to the end; writes keep the full-text index in step, whose failures are only logged.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::offline {

using OptText = std::optional<std::string>;

CommandResult<std::vector<store::ReplicaEntry>> cache_list(const OfflineState& state, const std::string& kind,
                                                           const OptText& parent_id);
CommandResult<std::optional<store::ReplicaEntry>> cache_get(const OfflineState& state, const std::string& kind,
                                                            const std::string& id, const OptText& owner);
// A body that arrives before its item stores a placeholder item for it.
CommandResult<void> cache_set_body(const OfflineState& state, const std::string& kind, const std::string& id,
                                   const std::string& body, const OptText& owner);
// Stores the items in order with one time stamp; the first failure stops the call and
// leaves the earlier items stored but not indexed.
CommandResult<void> cache_upsert(const OfflineState& state, const std::vector<store::ReplicaItem>& items,
                                 const OptText& owner);
CommandResult<void> cache_delete(const OfflineState& state, const std::string& kind, const std::string& id,
                                 const OptText& owner);
// Deletes the items in scope that `remote_ids` leaves out; answers their ids.
CommandResult<std::vector<std::string>> cache_reconcile(const OfflineState& state, const std::string& kind,
                                                        const OptText& parent_id,
                                                        const std::vector<std::string>& remote_ids);
CommandResult<std::vector<store::ReplicaEntry>> cache_list_deleted(const OfflineState& state, const std::string& kind);

}  // namespace ostrel::offline
