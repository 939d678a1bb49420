// The web application's reads and writes of settings in the global store.
#pragma once

#include "command.hpp"

namespace ostrel::app::settings {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::settings
