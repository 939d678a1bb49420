/*
 * Converts replica records to and from JSON. An entry is written as one flat object, the item's
 * fields beside the store's own body, syncedAt and locallyDeleted, whereas reading takes just the
 * six item fields.
 */
#include "ostrel/store/replica.hpp"

#include <fmt/format.h>

namespace ostrel::store {

void ReplicaEntry::write_json(json::Writer& w) const {
  w.begin_object()
      .member("kind", item.kind)
      .member("id", item.id)
      .member("parentId", item.parent_id)
      .member("title", item.title)
      .member("payload", item.payload)
      .member("remoteUpdatedAt", item.remote_updated_at)
      .member("body", body)
      .member("syncedAt", synced_at)
      .member("locallyDeleted", locally_deleted)
      .end_object();
}

}  // namespace ostrel::store

namespace ostrel::json {

std::expected<store::ReplicaItem, Error> Decode<store::ReplicaItem>::read(const Value& v) {
  static constexpr std::size_t field_count = 6;
  // An array has to hold exactly six values: one of five fails with "invalid length 5, expected
  // struct ReplicaItem with 6 elements".
  if (v.is_array() && v.size() != field_count)
    return std::unexpected(
        Error{fmt::format("invalid length {}, expected struct ReplicaItem with {} elements", v.size(), field_count)});
  auto fields = Fields::of(v, "ReplicaItem", {"kind", "id", "parentId", "title", "payload", "remoteUpdatedAt"});
  if (!fields) return std::unexpected(fields.error());
  auto kind = fields->req<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto id = fields->req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  // The check below catches a failed read; an empty optional inside a successful one is valid and
  // goes into the item as it is.
  auto parent_id = fields->opt<std::string>("parentId");
  if (!parent_id) return std::unexpected(parent_id.error());
  auto title = fields->req<std::string>("title");
  if (!title) return std::unexpected(title.error());
  auto payload = fields->req<Value>("payload");
  if (!payload) return std::unexpected(payload.error());
  auto remote_updated_at = fields->opt<std::int64_t>("remoteUpdatedAt");
  if (!remote_updated_at) return std::unexpected(remote_updated_at.error());
  // Filled by position, so the order has to follow ReplicaItem's members. Swapping kind, id or
  // title would still compile, as all are strings.
  return store::ReplicaItem{std::move(*kind),  std::move(*id),      std::move(*parent_id),
                            std::move(*title), std::move(*payload), *remote_updated_at};
}

}  // namespace ostrel::json
