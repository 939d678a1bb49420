// The end of a session (logout), a `kill` and Ctrl-C: SIGTERM, SIGHUP and SIGINT end
// the process as the confirmed quit does. The recording under way is stopped and
// finalized, then the process exits with 0; a stop that takes longer than the bound
// is left to the next start's recovery, and the process exits with
// `kUnfinishedStatus`, so that whoever sent the signal does not take it for a clean end.
#pragma once

#include "ostrel/host/app.hpp"

#include <chrono>

namespace ostrel::app::shutdown_signals {

// Below the few seconds a session manager waits before it kills what is left.
inline constexpr std::chrono::seconds kStopBound{8};
inline constexpr int kUnfinishedStatus = 1;

// Before the main loop runs: the signals are taken on it from then on.
void install(host::App& app);

}  // namespace ostrel::app::shutdown_signals
