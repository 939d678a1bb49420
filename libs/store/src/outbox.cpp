#include "ostrel/store/outbox.hpp"

namespace ostrel::store {

json::Value OutboxItem::to_json() const {
  json::Value v = json::Value::object();
  v["seq"] = seq;
  v["kind"] = kind;
  v["targetId"] = target_id;
  v["op"] = op;
  v["payload"] = payload;
  v["state"] = state == OutboxState::Failed ? "failed" : "pending";
  v["attempts"] = attempts;
  v["lastError"] = last_error ? json::Value(*last_error) : json::Value(nullptr);
  v["createdAt"] = created_at;
  v["nextAttemptAt"] = next_attempt_at;
  return v;
}

json::Value to_json(const std::vector<OutboxItem>& items) {
  json::Value list = json::Value::array();
  for (const auto& i : items) list.push_back(i.to_json());
  return list;
}

}  // namespace ostrel::store
