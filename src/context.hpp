// The application context: everything the host needs to know before it starts, fixed
// at build time. This is the minimal built-in configuration; the full one (windows,
// policy, asset scope, plugin settings, allow-list) replaces it later.
#pragma once

#include "ostrel/host/app.hpp"

#include <expected>
#include <string>

namespace ostrel::app {

struct AppContext {
  host::AppConfig shell;
  std::string description;
  std::string deep_link_scheme;
};

AppContext build_context(const host::AssetTable& assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. The
// error is the line to print before exiting with status 101.
std::expected<AppContext, std::string> build_context_on_own_thread(const host::AssetTable& assets);

}  // namespace ostrel::app
