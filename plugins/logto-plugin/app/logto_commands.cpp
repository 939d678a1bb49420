/*
 * Brings the sign-in plugin into the host application in two steps: install() builds the plugin's
 * state and hands it to the application, and the commands bound in register_commands() take it
 * from there through app::state<LogtoState>.
 */
#include "logto_commands.hpp"

#include <fmt/format.h>

namespace ostrel::logto_plugin {
namespace {

std::string command_name(std::string_view command) { return fmt::format("plugin:{}|{}", kPluginName, command); }

}  // namespace

std::expected<void, std::string> install(host::App& app, const Plugin& plugin, UrlOpener opener) {
  const auto& dirs = app.dirs();
  // Both failures return before manage() is reached, so a set-up that did not work registers no
  // state.
  if (!dirs) return std::unexpected(dirs.error());
  auto state = plugin.setup(dirs->data, std::move(opener));
  if (!state) return std::unexpected(state.error());
  app.states().manage(std::move(*state));
  return {};
}

void register_commands(app::CommandTable& table) {
  using app::bind;
  using app::opt;
  using app::req;
  constexpr auto plugin_state = app::state<LogtoState>;
  table.pool(command_name("configure"), bind(configure, plugin_state, req<logto::LogtoConfig>("config")));
  table.pool(command_name("sign_in"), bind(sign_in, plugin_state, req<logto::SignInOptions>("options")));
  table.pool(command_name("handle_callback"), bind(handle_callback, plugin_state, req<std::string>("url")));
  table.pool(command_name("get_access_token"), bind(get_access_token, plugin_state));
  table.pool(command_name("get_id_token_claims"), bind(get_id_token_claims, plugin_state));
  table.pool(command_name("is_authenticated"), bind(is_authenticated, plugin_state));
  // The redirect address is the one argument bound with opt, so signing out works without it.
  table.pool(command_name("sign_out"), bind(sign_out, plugin_state, opt<std::string>("postLogoutRedirectUri")));
}

}  // namespace ostrel::logto_plugin
