/*
 * Runs the detector loop on its own thread and turns each reported start or end of a meeting into
 * events, prompts and recordings. The thread works on its own copies of the surroundings and
 * configuration, so changed settings take effect only through a new start. The shared state is
 * held by reference and must outlive the thread. Accepting or dismissing a prompt works on that
 * same state from outside the thread.
 */
#include "shell/meeting/monitor.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <system_error>

namespace ostrel::app::shell::meeting {
namespace {

using ostrel::meeting::Confidence;
using ostrel::meeting::Detection;
using ostrel::meeting::DetectorEvent;
using ostrel::meeting::MeetingEnded;
using ostrel::meeting::MeetingStarted;

void run(MeetingState& state, const Surroundings& around, const MeetingConfig& config, ostrel::meeting::Catalog catalog,
         std::stop_token stop) {
  ostrel::meeting::MonitorDeps deps;
  deps.snapshot = around.snapshots(std::move(catalog));
  deps.now = around.now;
  deps.sleep = around.sleep;
  deps.on_event = [&](const DetectorEvent& event) { handle_event(state, around, config, event); };
  ostrel::meeting::run_monitor(around.values, deps, std::move(stop));
}

void meeting_ended(MeetingState& state, const Surroundings& around, const MeetingConfig& config,
                   const std::optional<std::string>& active) {
  around.emit(std::string(kEndedEvent), nullptr);
  state.take_pending();
  around.refresh();
  // Only the recording detection started, and only while it is still the active one: a
  // recording the user started by hand is never stopped by a meeting's end.
  auto started = state.take_auto_started();
  // The first test matters because two empty optionals compare equal. The id is already taken out,
  // so with "a" started and "b" active nothing stops, and a later end finds no id.
  if (started && started == active && config.enabled && config.auto_stop) around.stop_recording(*started);
}

void auto_start(MeetingState& state, const Surroundings& around, const MeetingConfig& config,
                const Detection& detection, const ostrel::shell::Labels& labels) {
  bool system_audio = around.system_audio_available();
  auto args = around.default_start_args(system_audio);
  // Without system audio the configured mode is overridden: Both becomes Mic.
  args.mode = system_audio ? config.mode : audio::RecordingMode::Mic;
  auto id = around.start_recording(args);
  if (!id) {
    around.notify(labels.error_title, id.error().message);
    return;
  }
  // Reached only after a successful start; a failed one leaves neither an id nor a prompt, just
  // the error notification.
  state.set_auto_started(*id);
  around.notify(labels.meeting_title, ostrel::shell::with_app_name(labels.meeting_auto_started, detection.app_name));
}

void end_monitor(std::optional<Monitor>& slot) {
  if (!slot) return;
  // The request must precede the join, which would otherwise wait for a loop nobody told to end.
  slot->thread.request_stop();
  if (slot->thread.joinable()) slot->thread.join();
  slot.reset();
}

}  // namespace

void stop_monitor(MeetingState& state) {
  auto lock = state.lock_monitor();
  end_monitor(state.monitor(lock));
}

void start(MeetingState& state, const Surroundings& around, const MeetingConfig& config) {
  auto lock = state.lock_monitor();
  auto& slot = state.monitor(lock);
  end_monitor(slot);
  lock.unlock();
  // Cleared after the join, since until then the old thread could still set a prompt.
  state.take_pending();
  if (!config.enabled) return;

  auto catalog = around.effective_catalog();
  try {
    // If the thread cannot be created, the slot stays empty and detection is off until the next
    // start.
    auto thread = thread::spawn("meeting-monitor",
                                [&state, around, config, catalog = std::move(catalog)](std::stop_token stop) mutable {
                                  run(state, around, config, std::move(catalog), std::move(stop));
                                });
    lock.lock();
    slot.emplace(Monitor{std::move(thread)});
  } catch (const std::system_error& e) {
    log::warn(kLogTarget, "无法启动会议检测:{}", e.what());
  }
}

void handle_event(MeetingState& state, const Surroundings& around, const MeetingConfig& config,
                  const DetectorEvent& event) {
  auto active = around.active_id();
  auto labels = around.labels();
  if (std::holds_alternative<MeetingEnded>(event)) {
    meeting_ended(state, around, config, active);
    return;
  }
  // A meeting that starts during a recording is not reported at all.
  if (active) return;
  const auto& detection = std::get<MeetingStarted>(event).detection;
  around.emit(std::string(kDetectedEvent), detection.to_json());
  // AutoStart with Low confidence falls through to the prompt below, as Notify does.
  if (detection.confidence != Confidence::Low && config.enabled && config.action == MeetingAction::AutoStart) {
    auto_start(state, around, config, detection, labels);
    return;
  }
  // Stored before the refresh, so that tray and widget can already find the prompt.
  state.set_pending(detection);
  around.refresh();
  around.notify(labels.meeting_title, ostrel::shell::with_app_name(labels.meeting_body, detection.app_name));
}

void accept_pending(MeetingState& state, const Surroundings& around) {
  state.take_pending();
  around.refresh();
  // This check only spares a needless request; start_if_idle checks again when its own thread
  // runs.
  if (!around.active_id()) around.start_if_idle();
}

void dismiss_pending(MeetingState& state, const Surroundings& around) {
  state.take_pending();
  around.refresh();
}

}  // namespace ostrel::app::shell::meeting
