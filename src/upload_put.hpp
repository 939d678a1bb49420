// The commands that send recording files to pre-signed storage URLs.
#pragma once

#include "command.hpp"

namespace ostrel::app::upload_put {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::upload_put
