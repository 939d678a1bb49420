// The per-user copy of cloud items as the web application stores them, and their
// JSON forms.
#pragma once

#include "ostrel/base/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::store {

// One item as the web application sends it.
struct ReplicaItem {
  std::string kind;
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;
  json::Value payload;  // any JSON value, null included
  std::optional<std::int64_t> remote_updated_at;
};

// One stored row.
struct ReplicaEntry {
  ReplicaItem item;
  std::optional<std::string> body;  // none until the body has been fetched
  std::int64_t synced_at = 0;       // Unix s
  bool locally_deleted = false;

  // One flat object: the item's members, then "body", "syncedAt", "locallyDeleted".
  void write_json(json::Writer& w) const;
  json::Value to_json() const { return json::write_tree(*this); }
};

// What an index of the replica reads of a row: no list fields, no payload.
struct ReplicaText {
  std::string kind;
  std::string id;
  std::string title;
  std::optional<std::string> body;
};

// What one replica write changed, for whoever keeps an index of the replica in step.
struct ReplicaChange {
  std::string kind;
  std::vector<std::string> changed_ids;
  std::vector<std::string> removed_ids;
};

}  // namespace ostrel::store

namespace ostrel::json {
// An object with the keys "kind", "id", "parentId", "title", "payload",
// "remoteUpdatedAt", or an array of exactly these six values in this order.
template <>
struct Decode<store::ReplicaItem> {
  static std::expected<store::ReplicaItem, Error> read(const Value& v);
};
}  // namespace ostrel::json
