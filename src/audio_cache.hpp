// The commands of the playback audio cache.
#pragma once

#include "command.hpp"

namespace ostrel::app::audio_cache {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::audio_cache
