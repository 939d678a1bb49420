// The recording controller: how the tray, the global shortcuts, the widget and meeting
// detection start, stop, pause and resume the one recording of the process. Every
// intent returns at once and does its work on a fresh detached thread; failures reach
// the user as "recording://error" and a desktop notification.
#pragma once

#include "ostrel/host/app.hpp"
#include "ostrel/recorder/start_args.hpp"
#include "ostrel/shell/controller.hpp"
#include "ostrel/store/store.hpp"

#include <string>

namespace ostrel::app::shell::controller {

// Toggle recording (stop the active one, or start one with the stored defaults) or
// toggle pause (pause a running session, resume a paused one, else nothing).
void dispatch(host::App& app, ostrel::shell::ControllerAction action);

// Meeting detection's intents. Start with the stored defaults unless a recording is
// active; stop the recording `id` only while it is the active one.
void start_if_idle(host::App& app);
void stop_if_active(host::App& app, std::string id);
// The widget's Stop: stops whatever recording is active, as the toggle does, and starts
// nothing when none is.
void stop_active(host::App& app);

// The blocking bodies, on the calling thread.
void toggle_recording(host::App& app);
void toggle_pause(host::App& app);

// For the confirmed quit: stops and finalizes the active recording on the calling
// thread, first waiting out a start or stop already under way (bounded), and drops the
// result.
void stop_active_blocking(host::App& app);

// "recording.defaults" of the store, the mode falling back to "mic" when the system's
// audio output cannot be captured.
recorder::StartArgs default_start_args(store::Store& store, bool system_audio_available);

// A desktop notification; a failure to show it is ignored.
void notify(std::string_view title, std::string_view body);

}  // namespace ostrel::app::shell::controller
