// The offline commands: opening and clearing a user's offline data, the replica, the
// outbox and the full-text search, over the libraries that do the work.
#pragma once

#include "command.hpp"

namespace ostrel::app::offline {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::offline
