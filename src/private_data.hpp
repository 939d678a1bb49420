// The client's folders hold recordings, notes, the sign-in's tokens and the log: they
// are the user's alone, whatever umask the session starts programs with.
#pragma once

#include "ostrel/host/dirs.hpp"

#include <filesystem>
#include <vector>

namespace ostrel::app {

// From now on every folder and file the process (and each program it starts) creates
// is its user's alone (umask 077); what an earlier version left open to others in the
// data folder (the log folder is inside it) is tightened. Answers what could not be.
std::vector<std::filesystem::path> keep_private(const host::AppDirs& dirs);

}  // namespace ostrel::app
