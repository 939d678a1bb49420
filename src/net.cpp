#include "net.hpp"

#include "ostrel/transfer/net.hpp"
#include "user_agent.hpp"

namespace ostrel::app::net {
namespace {

Outcome net_start(const Args& args, const CommandContext& call) {
  auto url = args.req<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto state = call.state<transfer::NetState>();
  if (!state) return std::unexpected(state.error());
  auto status = transfer::net_start(*state, *url,
                                    transfer::ProbeSettings{.emit = call.app.event_sink(), .user_agent = user_agent::append("")});
  if (!status) return std::unexpected(status.error());
  return status->to_json();
}

Outcome net_status(const Args&, const CommandContext& call) {
  auto state = call.state<transfer::NetState>();
  if (!state) return std::unexpected(state.error());
  return transfer::net_status(**state).to_json();
}

Outcome net_report_failure(const Args&, const CommandContext& call) {
  auto state = call.state<transfer::NetState>();
  if (!state) return std::unexpected(state.error());
  transfer::net_report_failure(**state);
  return json::Value();
}

}  // namespace

void register_commands(CommandTable& table) {
  table.async("net_start", net_start);
  table.sync("net_status", net_status);
  table.sync("net_report_failure", net_report_failure);
}

}  // namespace ostrel::app::net
