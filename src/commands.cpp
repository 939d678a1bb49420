/*
 * Fills one command table by passing it to each module's registrar in turn.
 */
#include "commands.hpp"

#include "audio_cache.hpp"
#include "audio_commands.hpp"
#include "audio_devices.hpp"
#include "debug.hpp"
#include "deep_link.hpp"
#include "logto_commands.hpp"
#include "media_commands.hpp"
#include "net.hpp"
#include "offline.hpp"
#include "recordings.hpp"
#include "settings_commands.hpp"
#include "shell/commands.hpp"
#include "upload_commands.hpp"
#include "upload_put.hpp"
#include "user_agent.hpp"

namespace ostrel::app {

// One line per module; the module's register_commands lists its own commands.
void register_all_commands(CommandTable& table) {
  // Names must be unique across all modules: the table throws std::logic_error on a repeated one,
  // which leaves this function before the remaining modules are registered. Calls are found by
  // exact name, so the order of these lines gives no module precedence over another.
  user_agent::register_commands(table);
  debug::register_commands(table);
  deep_link::register_commands(table);
  settings::register_commands(table);
  audio_devices::register_commands(table);
  audio_commands::register_commands(table);
  recordings::register_commands(table);
  media_commands::register_commands(table);
  offline::register_commands(table);
  upload_commands::register_commands(table);
  upload_put::register_commands(table);
  net::register_commands(table);
  audio_cache::register_commands(table);
  shell::register_commands(table);
  logto_plugin::register_commands(table);
}

}  // namespace ostrel::app
