#include "test_commands.hpp"

#include "ostrel/base/log.hpp"

#include <cstdlib>

namespace ostrel::e2e {
namespace {

using app::Args;
using app::CommandContext;
using app::Outcome;

Outcome e2e_report(const Args& args, const CommandContext&) {
  auto name = args.req<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto value = args.req<json::Value>("value");
  if (!value) return std::unexpected(value.error());
  log::info("e2e", "E2E {} {}", *name, value->dump(-1, ' ', false, json::Value::error_handler_t::replace));
  return json::Value();
}

Outcome e2e_config(const Args&, const CommandContext&) {
  const char* text = std::getenv("OSTREL_E2E_CONFIG");
  auto config = json::parse_strict(text ? text : "{}");
  if (!config) return std::unexpected(CommandError{"e2e.config", config.error().message});
  return *config;
}

Outcome noop(const Args&, const CommandContext&) { return json::Value(); }

// Restarts the process once: the restarted process finds the marker and declines.
Outcome e2e_restart(const Args&, const CommandContext& call) {
  constexpr const char* kMarker = "OSTREL_E2E_RESTARTED";
  if (std::getenv(kMarker)) return std::unexpected(CommandError{"e2e.restarted", "restarted already"});
  setenv(kMarker, "1", 1);
  return std::unexpected(CommandError{"e2e.restart", call.app.release_instance_and_exec()});
}

// Opens a run-time window with the given label and page, as the desktop shell opens its
// widget: none of the configured window's settings apply to it.
Outcome e2e_open_window(const Args& args, const CommandContext& call) {
  auto label = args.req<std::string>("label");
  if (!label) return std::unexpected(label.error());
  auto url = args.req<std::string>("url");
  if (!url) return std::unexpected(url.error());
  host::WindowSpec spec;
  spec.label = *label;
  spec.url = *url;
  spec.title = "Ostrel " + *label;
  spec.width = 360;
  spec.height = 240;
  if (!call.app.open_window(spec)) return std::unexpected(CommandError{"e2e.window", "the window did not open"});
  return json::Value();
}

}  // namespace

void register_test_commands(app::CommandTable& table) {
  table.sync("e2e_report", e2e_report);
  table.sync("e2e_config", e2e_config);
  table.sync("e2e_restart", e2e_restart);
  table.sync("bench_sync_noop", noop);
  table.pool("bench_pool_noop", noop);
  table.sync("e2e_open_window", e2e_open_window);
}

}  // namespace ostrel::e2e
