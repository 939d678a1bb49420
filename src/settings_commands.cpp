#include "settings_commands.hpp"

#include "ostrel/store/settings_commands.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app::settings {
namespace {

Outcome settings_get(const Args& args, const CommandContext& call) {
  auto store = call.state<store::Store>();
  if (!store) return std::unexpected(store.error());
  auto key = args.req<std::string>("key");
  if (!key) return std::unexpected(key.error());
  auto value = store::settings_get(**store, *key);
  if (!value) return std::unexpected(value.error());
  return *value;
}

Outcome settings_set(const Args& args, const CommandContext& call) {
  auto store = call.state<store::Store>();
  if (!store) return std::unexpected(store.error());
  auto key = args.req<std::string>("key");
  if (!key) return std::unexpected(key.error());
  auto value = args.req<json::Value>("value");
  if (!value) return std::unexpected(value.error());
  auto done = store::settings_set(**store, *key, *value);
  if (!done) return std::unexpected(done.error());
  return *done;
}

}  // namespace

void register_commands(CommandTable& table) {
  table.sync("settings_get", settings_get);
  table.sync("settings_set", settings_set);
}

}  // namespace ostrel::app::settings
