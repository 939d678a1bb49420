// The two global shortcuts (toggle recording, toggle pause): registered at start-up
// from "shortcuts.config", changed by the web application through `shortcuts_set`,
// which registers and stores a new pair only when both texts pass.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/shell/shortcuts.hpp"

#include <vector>

namespace ostrel::app::shell::shortcuts {

// UI thread, once at setup: the stored pair (or the defaults); each problem is logged.
void init(host::App& app);

// UI thread: drops every shortcut of ours, then registers the pair.
std::vector<ostrel::shell::ShortcutError> apply(host::App& app, const ostrel::shell::ShortcutConfig& config);

CommandResult<json::Value> shortcuts_set(host::App& app, const ostrel::shell::ShortcutConfig& config);
ostrel::shell::ShortcutConfig shortcuts_get(host::App& app);

}  // namespace ostrel::app::shell::shortcuts
