// The sign-in plugin in the application: its state at start-up and its seven commands
// in the command table, as "plugin:logto|<command>".
#pragma once

#include "command.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/logto_plugin/plugin.hpp"

#include <expected>
#include <string>

namespace ostrel::logto_plugin {

// Sets the plugin up over the application's data folder and registers `LogtoState`
// (an earlier one stays). The error is the text start-up ends with.
std::expected<void, std::string> install(host::App& app, const Plugin& plugin, UrlOpener opener);

// Each command is one blocking-pool task: the client holds its lock across network
// requests, and the calls wait their turn there, never on the UI thread.
void register_commands(app::CommandTable& table);

}  // namespace ostrel::logto_plugin
