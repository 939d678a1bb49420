// Carrying what can still be read out of a damaged database file into the new one made
// in its place.
#pragma once

#include "ostrel/store/store.hpp"

#include <filesystem>
#include <vector>

namespace ostrel::store {

// A URI naming the file read-only, so that opening it neither replays nor checkpoints
// its journal into it.
std::string read_only_uri(const std::filesystem::path& file);

// Copies the readable rows of every carried table of `damaged` into the same table of
// `into` (a file of the current schema), table by table and around the pages that
// cannot be read. The damaged file is opened read-only and never written. Rows whose
// recording was not saved are left out, so the new file holds no dangling reference.
sqlite::Result<std::vector<SalvagedTable>> salvage(sqlite::Connection& into, const std::filesystem::path& damaged);

}  // namespace ostrel::store
