/*
 * Reads and writes the open user's replica and keeps the search index in step with it. A write
 * goes to the store first; only when that succeeds is the index told which ids changed or went
 * away. Store and index are taken from the same context, so a user switch in between cannot put
 * one user's rows into another's index.
 */
#include "ostrel/offline/replica_commands.hpp"

#include "ostrel/base/ids.hpp"
#include "ostrel/search/maintenance.hpp"
#include "replica_rows.hpp"
#include "user_store.hpp"

namespace ostrel::offline {
namespace {

// The index gets a reader rather than rows, so it takes in what the store now holds, not what the
// caller sent. Returns nothing: trouble in the index does not turn a finished write into an error.
// The searcher is null for a user without an index.
void reindex(const UserCtx& ctx, const std::string& kind, const std::vector<std::string>& changed,
             const std::vector<std::string>& removed) {
  search::reindex(ctx.searcher.get(), kind, changed, removed, rows_reader_of(*ctx.store));
}

}  // namespace

CommandResult<std::vector<store::ReplicaEntry>> cache_list(const OfflineState& state, const std::string& kind,
                                                           const OptText& parent_id) {
  return with_user_store(state.current(), [&](store::Store& s) { return s.list_replica(kind, parent_id); });
}

CommandResult<std::optional<store::ReplicaEntry>> cache_get(const OfflineState& state, const std::string& kind,
                                                            const std::string& id, const OptText& owner) {
  return with_user_store(state.for_owner(owner), [&](store::Store& s) { return s.get_replica(kind, id); });
}

CommandResult<void> cache_set_body(const OfflineState& state, const std::string& kind, const std::string& id,
                                   const std::string& body, const OptText& owner) {
  return with_user(state.for_owner(owner), [&](const UserCtx& ctx) -> CommandResult<void> {
    // The id may have no row yet; the store then makes a placeholder, so the index has a row to
    // read either way.
    auto written = store::command_result(ctx.store->set_replica_body_or_placeholder(kind, id, body, now_s()));
    if (written) reindex(ctx, kind, {id}, {});
    return written;
  });
}

CommandResult<void> cache_upsert(const OfflineState& state, const std::vector<store::ReplicaItem>& items,
                                 const OptText& owner) {
  return with_user(state.for_owner(owner), [&](const UserCtx& ctx) -> CommandResult<void> {
    auto changes = store::command_result(ctx.store->upsert_replica_items(items, now_s()));
    // Leaves before any indexing, even for items stored ahead of the failing one. If the third of
    // four items fails, the first two stay in the store but are not found by a search until they
    // are indexed later.
    if (!changes) return std::unexpected(changes.error());
    for (const auto& change : *changes) reindex(ctx, change.kind, change.changed_ids, change.removed_ids);
    return {};
  });
}

CommandResult<void> cache_delete(const OfflineState& state, const std::string& kind, const std::string& id,
                                 const OptText& owner) {
  return with_user(state.for_owner(owner), [&](const UserCtx& ctx) -> CommandResult<void> {
    auto deleted = store::command_result(ctx.store->delete_replica(kind, id));
    // The id is reported as removed whether or not a row existed; deleting an unknown id succeeds.
    if (deleted) reindex(ctx, kind, {}, {id});
    return deleted;
  });
}

CommandResult<std::vector<std::string>> cache_reconcile(const OfflineState& state, const std::string& kind,
                                                        const OptText& parent_id,
                                                        const std::vector<std::string>& remote_ids) {
  return with_user(state.current(), [&](const UserCtx& ctx) {
    // The store answers with the ids it deleted, and that same list leaves the index. With n2 held
    // locally and remote_ids empty, both get {n2}.
    auto deleted = store::command_result(ctx.store->reconcile_replica(kind, parent_id, remote_ids));
    if (deleted) reindex(ctx, kind, {}, *deleted);
    return deleted;
  });
}

CommandResult<std::vector<store::ReplicaEntry>> cache_list_deleted(const OfflineState& state, const std::string& kind) {
  return with_user_store(state.current(), [&](store::Store& s) { return s.list_locally_deleted(kind); });
}

}  // namespace ostrel::offline
