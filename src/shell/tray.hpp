// The tray icon "main": built once at start-up over the indicator library, refreshed by
// `apply` from any thread, its items handed to the actions the application gives.
#pragma once

#include "ostrel/host/app.hpp"
#include "ostrel/shell/main_window.hpp"
#include "ostrel/shell/session_state.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::app::shell::tray {

// What the items do. Each runs on the UI thread and must return at once; menu events
// arrive for disabled items too, so each must be harmless in any state.
struct Actions {
  std::function<void()> open;     // "open" and a middle click on the icon
  std::function<void()> toggle;   // "toggle": start or stop a recording
  std::function<void()> pause;    // "pause": pause or resume
  std::function<void()> meeting;  // "meeting": accept the pending prompt
  std::function<void()> quit;     // "quit"
};

// The pending meeting's application name, for the item "meeting"; none without a prompt.
using PendingMeeting = std::function<std::optional<std::string>()>;

struct Setup {
  Actions actions;
  PendingMeeting pending_meeting = [] { return std::nullopt; };
  std::vector<std::string> libraries;  // the indicator library, tried in order
};

// UI thread, once. On success the tray state is registered and `tray_ready` of the
// ShellState set; on failure one warning "无法创建系统托盘:..." and no tray.
void build(host::App& app, Setup setup);

// From any thread; posts the refresh to the UI thread and returns at once. Without a
// tray it does nothing.
void apply(host::App& app, ostrel::shell::RecordingStatus status);

// Whether hiding into the tray is possible now: our icon exists and a host shows it.
// UI thread.
ostrel::shell::TrayPresence presence(host::App& app);

// UI thread: runs `then` on the UI thread once a host shows our icon, or a few seconds
// after the tray was built when none came; at once after that, or without a tray.
void await_host(host::App& app, std::function<void()> then);

}  // namespace ostrel::app::shell::tray
