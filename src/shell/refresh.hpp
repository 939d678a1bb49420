// What the tray and the widget show follows the recording state, a pending meeting
// prompt, the saved flash and the main window. Everything that changes one of those
// calls `refresh` (or `refresh_with` when it knows the new state); the tray and meeting
// detection plug their parts in here.
#pragma once

#include "ostrel/audio/types.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/shell/session_state.hpp"

#include <functional>

namespace ostrel::app::shell {

// From any thread, never waiting: off the UI thread the whole refresh is posted to it.
void refresh_with(host::App& app, ostrel::shell::RecordingStatus status);
// With the recording state of the moment.
void refresh(host::App& app);

// The active recording's state, none without one.
ostrel::shell::RecordingStatus recording_status(host::App& app);
ostrel::shell::RecordingStatus to_status(std::optional<audio::SessionState> session);

// Filled by the tray when it builds its icon; until then there is no tray to refresh
// and none that a hidden main window could be reached from.
struct TrayHooks {
  std::function<void(host::App&, ostrel::shell::RecordingStatus)> apply;  // on the UI thread
  std::function<bool()> host_present;                                     // a tray host shows our icon right now
};
void set_tray_hooks(TrayHooks hooks);
bool tray_host_present();

// Filled by meeting detection: whether a detected meeting waits for the user's answer.
// None until then: nothing is pending.
void set_meeting_pending_reader(std::function<bool()> reader);
bool meeting_pending();

}  // namespace ostrel::app::shell
