// The numbered schema migrations. The schema is a file format: databases of earlier
// runs are upgraded in place, so these texts never change once released; a change
// is a new migration.
#pragma once

#include <span>
#include <string_view>

namespace ostrel::store {

struct Migration {
  int version;
  std::string_view script;
  // The migration rebuilds `recording`, which others reference: rows that reference
  // no recording are removed before it, and the foreign keys are checked after it,
  // inside its transaction.
  bool check_foreign_keys;
};

// Migrations 1 to `schema_version`, in ascending order.
std::span<const Migration> migrations();

inline constexpr int schema_version = 6;

}  // namespace ostrel::store
