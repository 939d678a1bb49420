// The main window's desktop behaviour: its remembered bounds, what a close request
// does (hide to the tray, ask before quitting, or close and exit), the one-time notice
// about the tray, the quit flow, and showing it from the tray, the widget and a
// second launch.
#pragma once

#include "ostrel/host/app.hpp"

#include <string>

namespace ostrel::app::shell::window {

// UI thread, the first shell step of setup: the stored bounds, placed on a monitor; and
// from then on files dropped onto the window go to its page.
void restore_main_bounds(host::App& app);

// The application-wide window-event handler (every window; the widget's part first).
void on_window_event(host::App& app, host::Window& window, host::WindowEvent& event);

// Any thread: quit at once when nothing is in progress, else ask first (a second call
// while asking brings the dialog to the front). Returns at once.
void request_quit(host::App& app);

// Any thread: shows, un-minimises and raises "main", then refreshes the widget; with
// the activation token of a second launch where it brings one.
void show_main(host::App& app, std::string activation_token = {});

// UI thread: the notice shown the first time the main window hides to the tray.
void notify_hidden_once(host::App& app);

}  // namespace ostrel::app::shell::window
