// The debug gate: the developer tools open only for the main window, after the build's
// unlock code was given once in this process.
#pragma once

#include "command.hpp"

#include <string_view>

namespace ostrel::app::debug {

// Touched on the UI thread only; never stored, so each process starts locked.
struct DebugState {
  bool enabled = false;
};

// The build's unlock code (CMake cache variable OSTREL_DEBUG_UNLOCK_CODE); empty when
// the build has none, and then no code opens the gate.
extern const std::string_view kUnlockCode;

// The gate's decisions, apart from opening the tools.
CommandResult<void> enable(DebugState& state, std::string_view window, std::string_view code,
                           std::string_view unlock_code);
CommandResult<void> may_open_devtools(const DebugState& state, std::string_view window);

void register_commands(CommandTable& table);

}  // namespace ostrel::app::debug
