/*
 * Writes an outbox item as one JSON object with camelCase keys; the state comes out as failed for
 * OutboxState::Failed and as pending for anything else.
 */
#include "ostrel/store/outbox.hpp"

namespace ostrel::store {

void OutboxItem::write_json(json::Writer& w) const {
  w.begin_object()
      .member("seq", seq)
      .member("kind", kind)
      .member("targetId", target_id)
      .member("op", op)
      .member("payload", payload)
      .member("state", state == OutboxState::Failed ? "failed" : "pending")
      .member("attempts", attempts)
      .member("lastError", last_error)
      .member("createdAt", created_at)
      .member("nextAttemptAt", next_attempt_at)
      .end_object();
}

}  // namespace ostrel::store
