// The floating widget: a small window above all others that shows the widget page
// while a recording runs, while a detected meeting waits for an answer, and for a few
// seconds after a stop from outside the main window. Created on first use, then only
// hidden and shown.
#pragma once

#include "ostrel/host/app.hpp"
#include "ostrel/shell/session_state.hpp"
#include "ostrel/shell/widget_settings.hpp"
#include "ostrel/store/recording.hpp"

namespace ostrel::app::shell::widget {

// UI thread: shows or hides the widget by the visibility rule (use shell::refresh from
// elsewhere).
void refresh_on_ui(host::App& app, ostrel::shell::RecordingStatus status);

ostrel::shell::Policy policy(host::App& app);
bool collapsed(host::App& app);
// UI thread: pins the window to its collapsed or expanded size.
void lock_size(host::Window& widget, bool collapsed);
// UI thread: "main" exists, is visible, not minimised and focused.
bool main_in_front(host::App& app);

// UI thread: every event of every window passes here first.
void on_window_event(host::App& app, host::Window& window, const host::WindowEvent& event);

// The saved flash around a stop through the controller (any thread). Armed before the
// stop; false, and nothing set, under "never" or with the main window in front.
bool arm_saved_flash(host::App& app);
// After the stop: the widget shows and gets "widget://saved"; it is looked at again
// when the flash has run out.
void show_saved(host::App& app, const store::Recording& recording);
void cancel_saved_flash(host::App& app);

}  // namespace ostrel::app::shell::widget
