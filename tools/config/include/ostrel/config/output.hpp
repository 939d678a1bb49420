// What the tool writes: the C++ tables of one executable and the reviewable text of
// the resolved data.
#pragma once

#include "ostrel/config/model.hpp"

#include <string>

namespace ostrel::config {

// A source that defines ostrel::generated::shell_config() and shell_tables().
std::string emit_cpp(const Everything& all);

// Counts first, then every resolved value, one per line, in a fixed order.
std::string golden_text(const Everything& all);

// The counts of the golden text's first block, by name.
std::map<std::string, std::size_t> counts(const Everything& all);

}  // namespace ostrel::config
