// The commands of the network reachability probe.
#pragma once

#include "command.hpp"

namespace ostrel::app::net {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::net
