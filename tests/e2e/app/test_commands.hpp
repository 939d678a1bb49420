// Commands of the whole-program test build only: reporting from test pages, their
// configuration, a one-time restart, no-op commands for round-trip benchmarks, and a
// run-time window.
#pragma once

#include "command.hpp"

namespace ostrel::e2e {

void register_test_commands(app::CommandTable& table);

}  // namespace ostrel::e2e
