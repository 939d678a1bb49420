// The names of this process's threads, for tests that check which threads run.
#pragma once

#include <set>
#include <string>

namespace ostrel::audio::testing {

std::set<std::string> thread_names();

}  // namespace ostrel::audio::testing
