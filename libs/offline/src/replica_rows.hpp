// The index's view of a user's replica: the store's rows as the index reads them.
#pragma once

#include "ostrel/search/maintenance.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::offline {

search::ReadAllRows all_rows_of(store::Store& store);
search::ReadRows rows_reader_of(store::Store& store);

}  // namespace ostrel::offline
