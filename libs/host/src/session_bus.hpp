// A connection to the session bus whose set-up is bounded: GIO's own connect waits
// without a time limit.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

namespace ostrel::host {

// A new connection (the caller owns it), or null with `error` set; `timed_out` tells
// a bus that took the connection and then did not answer from one that refused it.
GDBusConnection* connect_bounded(std::chrono::milliseconds bound, std::string& error, bool* timed_out = nullptr);

// Points this process's session bus at an address that refuses at once. GIO, GTK, the
// accessibility bridge and WebKit each wait on the session bus without a bound; once
// it has failed to answer in time, the process runs as it does without any bus.
void give_up_session_bus();

}  // namespace ostrel::host
