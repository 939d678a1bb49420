/*
 * Binds the page's two settings commands to the store library, both on the shared Store: a read
 * needs a key, a write also a JSON value.
 */
#include "settings_commands.hpp"

#include "ostrel/store/settings_commands.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app::settings {

void register_commands(CommandTable& table) {
  constexpr auto store = state<store::Store>;
  table.sync("settings_get", bind(store::settings_get, store, req<std::string>("key")));
  table.sync("settings_set", bind(store::settings_set, store, req<std::string>("key"), req<json::Value>("value")));
}

}  // namespace ostrel::app::settings
