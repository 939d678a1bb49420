// The shell components the web application reaches by "plugin:" commands, once the
// access authority admitted the call. Each component is one module here; this is
// where they all register.
#pragma once

#include "command.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace ostrel::app::components {

void register_commands(CommandTable& table);

// The answer of a command whose host layer this build does not have yet: an error
// with the code "unavailable", never a success that did nothing.
void register_unavailable(CommandTable& table, std::string_view command, std::string_view layer);

// The answer to a call naming a window that does not exist.
std::string no_window(std::string_view label);

// This process's environment, as the folder look-ups read it.
host::EnvLookup process_env();
// The running executable's path.
std::expected<std::filesystem::path, std::string> own_executable();

// One per component, each in its own module.
void register_path(CommandTable& table);
void register_app_info(CommandTable& table);
void register_event(CommandTable& table);
void register_image(CommandTable& table);
void register_webview(CommandTable& table);
void register_http(CommandTable& table);
void register_autostart(CommandTable& table);
void register_window(CommandTable& table);
// Those whose host layer is not in this build yet.
void register_pending(CommandTable& table);

}  // namespace ostrel::app::components
