// The upload-queue commands: the web application's only way to its upload tasks.
#pragma once

#include "command.hpp"

namespace ostrel::app::upload_commands {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::upload_commands
