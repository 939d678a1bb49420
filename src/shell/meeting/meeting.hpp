// Meeting detection as this application wires it: the monitor's surroundings from the
// application handle, the setup step, the tray's accept, and recording control's hooks.
#pragma once

#include "command.hpp"
#include "ostrel/host/app.hpp"
#include "shell/meeting/config.hpp"
#include "shell/meeting/monitor.hpp"
#include "shell/meeting/state.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::store {
class Store;
}

namespace ostrel::app::shell::meeting {

// What the desktop shell lends meeting detection: the desktop notification, the tray and
// widget refresh, and the recording controller's default start arguments and its two
// intents. The application registers one as shared state; a missing one, or a member
// left empty, does nothing (the start arguments: the engine's defaults).
struct ShellSeams {
  // Returns at once from any thread; the body is plain text.
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Posts the refresh to the UI thread and returns.
  std::function<void(host::App&)> refresh;
  std::function<recorder::StartArgs(store::Store&, bool system_audio_available)> default_start_args;
  // Each returns at once and does its work on a thread of its own: a start with the
  // default arguments unless a recording is active by then, and a stop of this
  // recording only while it is the active one.
  std::function<void(host::App&)> start_if_idle;
  std::function<void(host::App&, std::string recording_id)> stop_if_active;
};

// Needs the global store and the shared states of recording control, the shell and
// meeting detection registered: their absence is a defect of the start-up.
Surroundings surroundings_of(host::App& app);
inline constexpr auto surroundings = from(surroundings_of, app_handle);

// Setup step: starts detection when "meeting.config" enables it.
void init(host::App& app);
void start(host::App& app, const MeetingConfig& config);
// The tray's "meeting" item.
void accept_pending(host::App& app);
// At exit: the monitor thread is stopped and waited for.
void shut_down(host::App& app);

// Recording control's hooks: the meeting's window title for a new recording, asked of
// a fresh probe only while "meeting.config" enables detection; and the pending prompt
// taken out (true when there was one).
std::optional<std::string> meeting_title(store::Store& store);
bool take_pending_prompt(host::App& app);

}  // namespace ostrel::app::shell::meeting
