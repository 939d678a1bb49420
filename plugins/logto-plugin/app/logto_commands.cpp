#include "logto_commands.hpp"

#include <fmt/format.h>

namespace ostrel::logto_plugin {
namespace {

using app::Args;
using app::CommandContext;
using app::Outcome;

std::string command_name(std::string_view command) { return fmt::format("plugin:{}|{}", kPluginName, command); }

Outcome outcome(Answer answer) {
  if (!answer) return std::unexpected(CommandError{std::move(answer.error().code), std::move(answer.error().message)});
  return std::move(*answer);
}

// A body that needs only the plugin's state.
template <class F>
app::CommandBody with_state(F body) {
  return [body](const Args& args, const CommandContext& call) -> Outcome {
    auto state = call.state<LogtoState>();
    if (!state) return std::unexpected(state.error());
    return body(args, **state);
  };
}

}  // namespace

std::expected<void, std::string> install(host::App& app, const Plugin& plugin, UrlOpener opener) {
  const auto& dirs = app.dirs();
  if (!dirs) return std::unexpected(dirs.error());
  auto state = plugin.setup(dirs->data, std::move(opener));
  if (!state) return std::unexpected(state.error());
  app.states().manage(std::move(*state));
  return {};
}

void register_commands(app::CommandTable& table) {
  table.pool(command_name("configure"), with_state([](const Args& args, LogtoState& state) -> Outcome {
               auto config = args.req<logto::LogtoConfig>("config");
               if (!config) return std::unexpected(config.error());
               return outcome(configure(state, std::move(*config)));
             }));
  table.pool(command_name("sign_in"), with_state([](const Args& args, LogtoState& state) -> Outcome {
               auto options = args.req<logto::SignInOptions>("options");
               if (!options) return std::unexpected(options.error());
               return outcome(sign_in(state, *options));
             }));
  table.pool(command_name("handle_callback"), with_state([](const Args& args, LogtoState& state) -> Outcome {
               auto url = args.req<std::string>("url");
               if (!url) return std::unexpected(url.error());
               return outcome(handle_callback(state, *url));
             }));
  table.pool(command_name("get_access_token"),
             with_state([](const Args&, LogtoState& state) { return outcome(get_access_token(state)); }));
  table.pool(command_name("get_id_token_claims"),
             with_state([](const Args&, LogtoState& state) { return outcome(get_id_token_claims(state)); }));
  table.pool(command_name("is_authenticated"),
             with_state([](const Args&, LogtoState& state) { return outcome(is_authenticated(state)); }));
  table.pool(command_name("sign_out"), with_state([](const Args& args, LogtoState& state) -> Outcome {
               auto redirect = args.opt<std::string>("postLogoutRedirectUri");
               if (!redirect) return std::unexpected(redirect.error());
               return outcome(sign_out(state, *redirect));
             }));
}

}  // namespace ostrel::logto_plugin
