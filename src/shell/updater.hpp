// The four updater commands and the updater as this build configures it: the endpoint
// and the key of the application configuration, the package kind built in, the cache
// folder of the user and the running AppImage.
#pragma once

#include "command.hpp"
#include "ostrel/host/config.hpp"
#include "ostrel/updater/updater.hpp"

#include <string>

namespace ostrel::app::shell::updater {

// The shared state of the updater commands: it holds the pending update.
using UpdaterState = ostrel::updater::Updater;

// Lets a test build point the updater elsewhere; the product build passes none.
using ConfigAdjuster = void (*)(ostrel::updater::Config&);

// The endpoints and key of the configuration's "updater" entry (none: not configured),
// the built-in package kind, the User-Agent "ostrel-updater Ostrel-Client/<version>",
// the user's cache folder and $APPIMAGE.
ostrel::updater::Config build_config(const host::PluginSettings& plugins, const std::string& version);

void register_commands(CommandTable& table);

}  // namespace ostrel::app::shell::updater
