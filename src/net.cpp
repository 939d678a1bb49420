/*
 * Binds the probe's three commands to one shared NetState: the start goes through a local wrapper,
 * while the status and the failure report go straight to the transfer library.
 */
#include "net.hpp"

#include "ostrel/transfer/net.hpp"
#include "test_ca.hpp"
#include "user_agent.hpp"

namespace ostrel::app::net {
namespace {

CommandResult<transfer::NetStatus> net_start(const std::string& url, const std::shared_ptr<transfer::NetState>& state,
                                             host::App& app) {
  // The event sink, user agent and CA file come from the application, so the page supplies only
  // the URL.
  return transfer::net_start(
      state, url,
      transfer::ProbeSettings{
          .emit = app.event_sink(), .user_agent = user_agent::append(""), .ca_file_for_tests = test_ca::file()});
}

}  // namespace

void register_commands(CommandTable& table) {
  constexpr auto probe = state<transfer::NetState>;
  table.async("net_start", bind(net_start, req<std::string>("url"), probe, app_handle));
  table.sync("net_status", bind(transfer::net_status, probe));
  table.sync("net_report_failure", bind(transfer::net_report_failure, probe));
}

}  // namespace ostrel::app::net
