/*
 * Decides, from the state found when the work runs, whether a shell request becomes a start, a
 * stop, a pause or nothing. The non-blocking entry points pass a job to detached(); on its thread
 * active_id() picks between the local start() and stop(), which also tell the user and the widget
 * how it went. stop_active_blocking() bypasses both and calls the recorder itself, so it neither
 * emits the finished event nor touches the widget.
 */
#include "shell/controller.hpp"

#include "app_services.hpp"
#include "recording_notices.hpp"
#include "shell/refresh.hpp"
#include "shell/widget.hpp"

#include "ostrel/audio/devices.hpp"
#include "ostrel/host/notify.hpp"
#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/shell/start_defaults.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::app::shell::controller {
namespace {

namespace rules = ostrel::shell;
// How long a quitting stop waits for a start or stop under way before it gives up.
constexpr std::chrono::seconds kQuitStopBound{30};
// Pause between two attempts of stop_active_blocking() while another start or stop is under way.
constexpr std::chrono::milliseconds kBusyRetry{100};

// The thread is never joined, so a job must own what it uses or refer to things that outlive it.
// The callers here capture the app by reference and hold everything else by value.
void detached(std::function<void()> job) { std::thread(std::move(job)).detach(); }

// Empty both when the app holds no RecordingState and when that state has no active recording.
std::optional<std::string> active_id(host::App& app) {
  auto state = app.states().get<recorder::RecordingState>();
  return state ? state->active_id() : std::nullopt;
}

void start(host::App& app) {
  auto ctx = services::recorder_context_for(app);
  // A missing context is turned into the result type of the start, so both failures take the one
  // error path below.
  auto started =
      ctx ? recorder::start_recording(*ctx, default_start_args(*ctx->store, audio::system_audio_support().available))
          : CommandResult<std::string>(std::unexpected(ctx.error()));
  if (started) return;
  recording_notices::report_error(app, started.error());
  // Nothing may stay shown as starting: the session that failed may never report idle.
  refresh(app);
}

void stop(host::App& app, const std::string& id) {
  // The flash is armed ahead of the stop and has to be settled after it: cancelled on failure,
  // shown with the finished recording if arming succeeded.
  const bool armed = widget::arm_saved_flash(app);
  auto ctx = services::recorder_context_for(app);
  auto stopped =
      ctx ? recorder::stop_recording(*ctx, id) : CommandResult<store::Recording>(std::unexpected(ctx.error()));
  if (!stopped) {
    widget::cancel_saved_flash(app);
    recording_notices::notify_failure(app, stopped.error().message);
    return;
  }
  app.emit(rules::kFinishedEvent, stopped->to_json());
  if (armed) widget::show_saved(app, *stopped);
}

}  // namespace

void dispatch(host::App& app, rules::ControllerAction action) {
  detached([&app, action] {
    if (action == rules::ControllerAction::ToggleRecording) toggle_recording(app);
    else toggle_pause(app);
  });
}

void start_if_idle(host::App& app) {
  detached([&app] {
    if (!active_id(app)) start(app);
  });
}

void stop_if_active(host::App& app, std::string id) {
  detached([&app, id = std::move(id)] {
    // Compared on the worker thread, not when the request was made: if recording A has ended and B
    // has begun by then, a request for A leaves B running.
    if (active_id(app) == id) stop(app, id);
  });
}

void stop_active(host::App& app) {
  detached([&app] {
    if (auto id = active_id(app)) stop(app, *id);
  });
}

void toggle_recording(host::App& app) {
  if (auto id = active_id(app)) stop(app, *id);
  else start(app);
}

void toggle_pause(host::App& app) {
  auto state = app.states().get<recorder::RecordingState>();
  if (!state) return;
  // The results of pausing and resuming are dropped, so a refusal changes nothing and is not
  // reported from here.
  switch (rules::pause_step(recording_status(app))) {
    case rules::PauseStep::Pause: (void)state->pause_active(); break;
    case rules::PauseStep::Resume: (void)state->resume_active(); break;
    case rules::PauseStep::Nothing: break;
  }
}

void stop_active_blocking(host::App& app) {
  auto state = app.states().get<recorder::RecordingState>();
  auto ctx = services::recorder_context_for(app);
  if (!state || !ctx) return;
  // The deadline is tested only between attempts; a stop_recording() call already running is not
  // cut short by it.
  const auto deadline = std::chrono::steady_clock::now() + kQuitStopBound;
  while (std::chrono::steady_clock::now() < deadline) {
    // A start under way has no active id yet: wait until no transition runs.
    if (!state->begin_transition()) {
      std::this_thread::sleep_for(kBusyRetry);
      continue;
    }
    // The check above found no transition running, so a missing id means there is nothing to stop.
    auto id = state->active_id();
    if (!id) return;
    auto stopped = recorder::stop_recording(*ctx, *id);
    // Another transition can still begin between the check and this stop. That shows as
    // "recording.busy" and is tried again; success or another error ends the wait.
    if (stopped || stopped.error().code != "recording.busy") return;
    std::this_thread::sleep_for(kBusyRetry);
  }
}

recorder::StartArgs default_start_args(store::Store& store, bool system_audio_available) {
  auto stored = store.get_setting<json::Value>(rules::kRecordingDefaultsKey);
  rules::StoredValue value;
  // A failed read and an unset key both leave the value empty, and the shared rules then choose
  // the defaults.
  if (stored && *stored) value = std::move(**stored);
  auto defaults = rules::default_start_args<audio::ProcessingOptions>(value, system_audio_available);
  recorder::StartArgs args;
  switch (defaults.mode) {
    case rules::RecordingMode::Mic: args.mode = audio::RecordingMode::Mic; break;
    case rules::RecordingMode::System: args.mode = audio::RecordingMode::System; break;
    case rules::RecordingMode::Both: args.mode = audio::RecordingMode::Both; break;
  }
  args.mic_device_id = std::move(defaults.mic_device_id);
  args.output_device_id = std::move(defaults.output_device_id);
  // Without processing options in the defaults, args keeps the ones StartArgs is created with.
  if (defaults.processing) args.processing = std::move(*defaults.processing);
  return args;
}

void notify(std::string_view title, std::string_view body) { host::notify(title, body); }

}  // namespace ostrel::app::shell::controller
