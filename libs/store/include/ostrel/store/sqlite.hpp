// The store's name for the shared SQLite layer (ostrel::sqlite), which code of the
// store and around it has always reached as store::sqlite.
#pragma once

#include "ostrel/sqlite/sqlite.hpp"

namespace ostrel::store {
namespace sqlite = ::ostrel::sqlite;
}  // namespace ostrel::store
