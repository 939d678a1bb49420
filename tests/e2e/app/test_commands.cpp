#include "test_commands.hpp"

#include "ostrel/base/log.hpp"
#include "shell/tray_indicator.hpp"
#include "test_ca.hpp"

#include <cstdlib>

namespace ostrel::e2e {
namespace {

void e2e_report(const std::string& name, const json::Value& value) {
  log::info("e2e", "E2E {} {}", name, value.dump(-1, ' ', false, json::Value::error_handler_t::replace));
}

CommandResult<json::Value> e2e_config() {
  const char* text = std::getenv("OSTREL_E2E_CONFIG");
  auto config = json::parse_strict(text ? text : "{}");
  if (!config) return std::unexpected(CommandError{"e2e.config", config.error().message});
  return *config;
}

void noop() {}

// Restarts the process once: the restarted process finds the marker and declines.
CommandResult<void> e2e_restart(host::App& app) {
  constexpr const char* kMarker = "OSTREL_E2E_RESTARTED";
  if (std::getenv(kMarker)) return std::unexpected(CommandError{"e2e.restarted", "restarted already"});
  setenv(kMarker, "1", 1);
  return std::unexpected(CommandError{"e2e.restart", app.release_instance_and_exec()});
}

// Opens a run-time window with the given label and page, as the desktop shell opens its
// widget: none of the configured window's settings apply to it.
CommandResult<void> e2e_open_window(host::App& app, const std::string& label, const std::string& url) {
  host::WindowSpec spec;
  spec.label = label;
  spec.url = url;
  spec.title = "Ostrel " + label;
  spec.width = 360;
  spec.height = 240;
  if (!app.open_window(spec)) return std::unexpected(CommandError{"e2e.window", "the window did not open"});
  return {};
}

}  // namespace

void updater_config_from_environment(updater::Config& config) {
  if (const char* v = std::getenv("OSTREL_TEST_UPDATE_ENDPOINT")) config.endpoints = v;
  if (const char* v = std::getenv("OSTREL_TEST_UPDATE_PUBKEY")) config.pubkey = v;
  if (const char* v = std::getenv("OSTREL_TEST_CA_FILE")) config.ca_file_for_tests = v;
  if (const char* v = std::getenv("OSTREL_TEST_UPDATE_KIND")) config.kind = updater::package_kind_named(v);
  if (const char* v = std::getenv("OSTREL_TEST_UPDATE_IDLE_MS")) {
    config.timeouts.connect = config.timeouts.idle = std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
  }
}

void trust_test_ca_from_environment() {
  if (const char* v = std::getenv("OSTREL_TEST_CA_FILE")) app::test_ca::trust(v);
}

std::vector<std::string> tray_libraries_from_environment() {
  if (const char* v = std::getenv("OSTREL_TEST_TRAY_LIBRARY")) return {v};
  return app::shell::tray::default_library_names();
}

void register_test_commands(app::CommandTable& table) {
  using app::bind;
  using app::req;
  table.sync("e2e_report", bind(e2e_report, req<std::string>("name"), req<json::Value>("value")));
  table.sync("e2e_config", bind(e2e_config));
  table.sync("e2e_restart", bind(e2e_restart, app::app_handle));
  table.sync("bench_sync_noop", bind(noop));
  table.pool("bench_pool_noop", bind(noop));
  table.sync("e2e_open_window", bind(e2e_open_window, app::app_handle, req<std::string>("label"), req<std::string>("url")));
}

}  // namespace ostrel::e2e
