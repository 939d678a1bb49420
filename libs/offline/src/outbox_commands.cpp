/*
 * Runs the outbox commands on the open user's store, each behind a guard that decides whether the
 * caller may act on that user. Push and list take an optional owner id, the steps that drain the
 * queue need the session id, and the others accept whoever is open. A session is stricter than an
 * owner: after switching from A to B and back to A, the owner matches again but the old session
 * does not.
 */
#include "ostrel/offline/outbox_commands.hpp"

#include "ostrel/base/ids.hpp"
#include "user_store.hpp"

namespace ostrel::offline {

CommandResult<std::int64_t> outbox_push(const OfflineState& state, const std::string& kind,
                                        const std::string& target_id, const std::string& op, const json::Value& payload,
                                        const std::optional<std::string>& owner) {
  // A named owner who is no longer open is refused, so a change made under one user cannot land in
  // the next user's queue.
  return with_user_store(state.for_owner(owner),
                         [&](store::Store& s) { return s.push_outbox(kind, target_id, op, payload, now_s()); });
}

CommandResult<std::vector<store::OutboxItem>> outbox_list(const OfflineState& state,
                                                          const std::optional<std::string>& owner) {
  return with_user_store(state.for_owner(owner), [](store::Store& s) { return s.list_outbox(); });
}

CommandResult<std::uint32_t> outbox_count(const OfflineState& state) {
  return with_user_store(state.current(), [](store::Store& s) { return s.count_outbox(); });
}

CommandResult<std::vector<store::OutboxItem>> outbox_list_failed(const OfflineState& state) {
  return with_user_store(state.current(), [](store::Store& s) { return s.list_failed_outbox(); });
}

CommandResult<void> outbox_discard(const OfflineState& state, std::int64_t seq) {
  return with_user_store(state.current(), [&](store::Store& s) -> store::StoreResult<void> {
    // What a successful discard returns is dropped; only its error is passed on.
    if (auto discarded = s.discard_outbox(seq); !discarded) return std::unexpected(discarded.error());
    return {};
  });
}

CommandResult<void> outbox_retry_failed(const OfflineState& state, std::int64_t seq) {
  return with_user_store(state.current(), [&](store::Store& s) { return s.retry_failed_outbox(seq, now_s()); });
}

CommandResult<std::optional<store::OutboxItem>> outbox_next_due(const OfflineState& state, const std::string& session) {
  // An empty optional is a success meaning nothing is due at this moment.
  return with_user_store(state.current_session(session), [](store::Store& s) { return s.next_due_outbox(now_s()); });
}

CommandResult<void> outbox_fail(const OfflineState& state, const std::string& session, std::int64_t seq,
                                const std::string& error) {
  // The item goes to the failed list, from which outbox_retry_failed brings it back. outbox_retry
  // below leaves it waiting in the queue instead.
  return with_user_store(state.current_session(session), [&](store::Store& s) { return s.fail_outbox(seq, error); });
}

CommandResult<void> outbox_retry(const OfflineState& state, const std::string& session, std::int64_t seq,
                                 const std::string& error) {
  return with_user_store(state.current_session(session),
                         [&](store::Store& s) { return s.retry_outbox(seq, error, now_s()); });
}

CommandResult<void> outbox_complete(const OfflineState& state, const std::string& session, std::int64_t seq) {
  return with_user_store(state.current_session(session), [&](store::Store& s) { return s.complete_outbox(seq); });
}

}  // namespace ostrel::offline
