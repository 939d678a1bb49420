// The monitor thread "meeting-monitor" and the reactions to what its detector reports:
// events to the web application, the pending prompt in tray and widget, notifications,
// and recordings started and stopped on their own.
//
// Everything it reaches outside meeting detection comes through `Surroundings`, which
// the application fills from its handle. None of it may wait for the UI thread: `start`
// runs there and waits for the old monitor thread, which may be in `handle_event` at
// that moment.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/events.hpp"
#include "ostrel/meeting/catalog.hpp"
#include "ostrel/meeting/detector.hpp"
#include "ostrel/meeting/monitor.hpp"
#include "ostrel/recorder/start_args.hpp"
#include "ostrel/shell/labels.hpp"
#include "shell/meeting/config.hpp"
#include "shell/meeting/state.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ostrel::app::shell::meeting {

inline constexpr std::string_view kDetectedEvent = "meeting://detected";
inline constexpr std::string_view kEndedEvent = "meeting://ended";
inline constexpr std::string_view kLogTarget = "ostrel_client_lib::shell::meeting";

using SnapshotSource = std::function<ostrel::meeting::Snapshot()>;

struct Surroundings {
  // The catalog a new monitor thread looks for, read when it is started.
  std::function<ostrel::meeting::Catalog()> effective_catalog;
  // One monitor thread's source of snapshots over its catalog, made on that thread.
  std::function<SnapshotSource(ostrel::meeting::Catalog)> snapshots;
  // Tick, slices and detector values; the clock and the pause (empty: the real ones).
  ostrel::meeting::MonitorValues values;
  std::function<ostrel::meeting::Detector::Clock::time_point()> now = [] {
    return ostrel::meeting::Detector::Clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;

  // Recording control: the active recording's id, and a start on the calling thread.
  std::function<std::optional<std::string>()> active_id;
  std::function<bool()> system_audio_available;
  std::function<recorder::StartArgs(bool system_audio_available)> default_start_args;
  std::function<CommandResult<std::string>(const recorder::StartArgs&)> start_recording;
  // The controller's intents, each carried out on a thread of its own: a start unless a
  // recording is active by then, and a stop of this recording only while it is active.
  std::function<void()> start_if_idle;
  std::function<void(const std::string& recording_id)> stop_recording;

  // The desktop: labels (a copy), events, the tray and widget refresh for the current
  // session state and a notification. The last three return at once.
  std::function<ostrel::shell::Labels()> labels;
  EventSink emit;
  std::function<void()> refresh;
  std::function<void(const std::string& title, const std::string& body)> notify;
};

// Stops the running monitor and waits for its thread, clears the prompt silently, then
// starts a new monitor when `config` enables detection.
void start(MeetingState& state, const Surroundings& around, const MeetingConfig& config);

// Stops the running monitor, if any, and waits for its thread.
void stop_monitor(MeetingState& state);

// The reaction to one detector event, on the monitor thread, with the configuration the
// thread was started with.
void handle_event(MeetingState& state, const Surroundings& around, const MeetingConfig& config,
                  const ostrel::meeting::DetectorEvent& event);

// Drops the prompt and, unless a recording is active, has the controller start one.
void accept_pending(MeetingState& state, const Surroundings& around);

// Drops the prompt and refreshes tray and widget.
void dismiss_pending(MeetingState& state, const Surroundings& around);

}  // namespace ostrel::app::shell::meeting
