// The process from its first instruction to its exit.
#pragma once

#include "command.hpp"
#include "ostrel/host/assets.hpp"

namespace ostrel::app {

// Builds the context, registers the plugins, shared states, dispatcher and setup step,
// and runs the event loop with the embedded web application `assets`. Returns the exit
// status: 0 after the loop ends or in a second launch, 101 after a fatal start-up
// error. `extra` adds commands of a test build.
int run(int argc, char** argv, const host::AssetTable& assets, CommandRegistrar extra = nullptr);

}  // namespace ostrel::app
