// The two global shortcuts (toggle recording, toggle pause): registered at start-up
// from "shortcuts.config", changed by the web application through `shortcuts_set`,
// which registers and stores a new pair only when both texts pass and the desktop
// took both. Under X11 they are key grabs; under Wayland they go through the desktop
// portal where the session bus offers its GlobalShortcuts interface.
#pragma once

#include "command.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/shell/shortcuts.hpp"

#include <expected>
#include <functional>
#include <string>

namespace ostrel::app::shell::shortcuts {

// UI thread, once at setup: the stored pair (or the defaults); each problem is logged.
void init(host::App& app);

// Any thread: answers the list of problems (empty: both registered and stored) once
// the desktop has answered, which through the portal waits for the user's confirmation.
std::expected<void, std::string> shortcuts_set(host::App& app, const ostrel::shell::ShortcutConfig& config,
                                               const Respond& respond);
ostrel::shell::ShortcutConfig shortcuts_get(host::App& app);

// UI thread: how shortcuts reach this desktop and what it granted of each.
json::Value status();
ostrel::shell::ShortcutMechanism mechanism();
// UI thread: runs `then` on the UI thread once `mechanism` is known (under Wayland the
// portal is asked first).
void when_known(std::function<void()> then);

}  // namespace ostrel::app::shell::shortcuts
