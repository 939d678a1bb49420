// The shell components' commands that the host itself serves ("plugin:window|..."),
// after the access authority admitted the call. Components not built yet have no
// entry here, so their commands answer as unknown commands do.
#pragma once

#include "ostrel/host/bridge.hpp"

namespace ostrel::host {

class WebWindow;

// True when the call named a shell command served here (it is then answered).
bool run_shell_command(WebWindow& caller, Call& call);

}  // namespace ostrel::host
