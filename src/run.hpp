// The process from its first instruction to its exit.
#pragma once

#include "command.hpp"
#include "ostrel/host/assets.hpp"
#include "shell/updater.hpp"

#include <string>
#include <vector>

namespace ostrel::app {

// What only the whole-program test build changes.
struct TestOverrides {
  shell::updater::ConfigAdjuster updater_config = nullptr;
  // The indicator libraries to try, in place of the usual names.
  std::vector<std::string> (*tray_libraries)() = nullptr;
};

// Builds the context, registers the plugins, shared states, dispatcher and setup step,
// and runs the event loop with the embedded web application `assets`. Ends the process
// with status 0 after the loop ends or in a second launch, 101 after a fatal start-up
// error. `extra` adds commands of a test build.
[[noreturn]] void run(int argc, char** argv, const host::AssetTable& assets, CommandRegistrar extra = nullptr,
                      TestOverrides overrides = {});

}  // namespace ostrel::app
