// A connection to the session bus whose set-up is bounded: GIO's own connect waits
// without a time limit.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

namespace ostrel::host {

// A new connection (the caller owns it), or null with `error` set.
GDBusConnection* connect_bounded(std::chrono::milliseconds bound, std::string& error);

}  // namespace ostrel::host
