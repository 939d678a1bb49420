// Writes to single replica rows, shared by the replica operations and by the outbox,
// which applies queued changes to the replica inside its own transaction.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/store/error.hpp"
#include "ostrel/sqlite/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::store::replica_rows {

StoreResult<void> write_title(sqlite::Connection& conn, std::string_view kind, std::string_view id,
                              std::string_view title);
StoreResult<void> write_parent(sqlite::Connection& conn, std::string_view kind, std::string_view id,
                               const std::optional<std::string>& parent_id);
StoreResult<void> write_locally_deleted(sqlite::Connection& conn, std::string_view kind, std::string_view id,
                                        bool deleted);

// Stored payload text back to its value; text that is not JSON reads as null.
json::Value parse_payload(const std::string& text);

}  // namespace ostrel::store::replica_rows
