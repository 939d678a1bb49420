// The index's view of a user's replica: the store's rows as the index reads them.
#pragma once

#include "ostrel/search/maintenance.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::offline {

search::ReadAllRows all_rows_of(store::Store& store);
search::ReadRows rows_reader_of(store::Store& store);
// The rows a replica write stored, as it handed them back.
std::vector<search::ReplicaRow> written_rows_of(std::vector<store::ReplicaChange> changes);

}  // namespace ostrel::offline
