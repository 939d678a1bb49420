#include "ostrel/store/replica.hpp"

#include <fmt/format.h>

namespace ostrel::store {

json::Value ReplicaEntry::to_json() const {
  json::Value v = json::Value::object();
  v["kind"] = item.kind;
  v["id"] = item.id;
  v["parentId"] = item.parent_id ? json::Value(*item.parent_id) : json::Value(nullptr);
  v["title"] = item.title;
  v["payload"] = item.payload;
  v["remoteUpdatedAt"] = item.remote_updated_at ? json::Value(*item.remote_updated_at) : json::Value(nullptr);
  v["body"] = body ? json::Value(*body) : json::Value(nullptr);
  v["syncedAt"] = synced_at;
  v["locallyDeleted"] = locally_deleted;
  return v;
}

json::Value to_json(const std::vector<ReplicaEntry>& entries) {
  json::Value list = json::Value::array();
  for (const auto& e : entries) list.push_back(e.to_json());
  return list;
}

}  // namespace ostrel::store

namespace ostrel::json {

std::expected<store::ReplicaItem, Error> Decode<store::ReplicaItem>::read(const Value& v) {
  static constexpr std::size_t field_count = 6;
  if (v.is_array() && v.size() != field_count)
    return std::unexpected(
        Error{fmt::format("invalid length {}, expected struct ReplicaItem with {} elements", v.size(), field_count)});
  auto fields = Fields::of(v, "ReplicaItem", {"kind", "id", "parentId", "title", "payload", "remoteUpdatedAt"});
  if (!fields) return std::unexpected(fields.error());
  auto kind = fields->req<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto id = fields->req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto parent_id = fields->opt<std::string>("parentId");
  if (!parent_id) return std::unexpected(parent_id.error());
  auto title = fields->req<std::string>("title");
  if (!title) return std::unexpected(title.error());
  auto payload = fields->req<Value>("payload");
  if (!payload) return std::unexpected(payload.error());
  auto remote_updated_at = fields->opt<std::int64_t>("remoteUpdatedAt");
  if (!remote_updated_at) return std::unexpected(remote_updated_at.error());
  return store::ReplicaItem{std::move(*kind),  std::move(*id),      std::move(*parent_id),
                            std::move(*title), std::move(*payload), *remote_updated_at};
}

}  // namespace ostrel::json
