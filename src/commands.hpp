// The command table of the application: every module's commands.
#pragma once

#include "command.hpp"

namespace ostrel::app {

void register_all_commands(CommandTable& table);

}  // namespace ostrel::app
