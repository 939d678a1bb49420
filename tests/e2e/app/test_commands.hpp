// Commands of the whole-program test build only: reporting from test pages, their
// configuration, a one-time restart, no-op commands for round-trip benchmarks, and a
// run-time window.
#pragma once

#include "command.hpp"
#include "ostrel/updater/updater.hpp"

#include <string>
#include <vector>

namespace ostrel::e2e {

void register_test_commands(app::CommandTable& table);

// Points the updater at a test's loopback server: OSTREL_TEST_UPDATE_ENDPOINT,
// OSTREL_TEST_UPDATE_PUBKEY, OSTREL_TEST_CA_FILE, OSTREL_TEST_UPDATE_KIND and
// OSTREL_TEST_UPDATE_IDLE_MS (connect and idle time-outs), each when set.
void updater_config_from_environment(updater::Config& config);

// The web application's requests, the network probe and the uploads trust the CA file
// OSTREL_TEST_CA_FILE names, when set.
void trust_test_ca_from_environment();

// OSTREL_TEST_TRAY_LIBRARY when set (a missing one: no tray), else the usual names.
std::vector<std::string> tray_libraries_from_environment();

}  // namespace ostrel::e2e
