#include "shell/refresh.hpp"

#include "shell/quit_dialog.hpp"
#include "shell/widget.hpp"

#include "ostrel/recorder/recording_state.hpp"

#include <mutex>

namespace ostrel::app::shell {
namespace {

// Filled at setup, read from every thread; never destroyed, since detached threads may
// still refresh while the process exits.
struct Plugged {
  std::mutex lock;
  TrayHooks tray;
  std::function<bool()> meeting_pending;
};
Plugged& plugged() {
  static auto* p = new Plugged;
  return *p;
}

TrayHooks tray_hooks() {
  std::lock_guard guard(plugged().lock);
  return plugged().tray;
}

void refresh_on_ui(host::App& app, ostrel::shell::RecordingStatus status) {
  if (auto tray = tray_hooks(); tray.apply) tray.apply(app, status);
  widget::refresh_on_ui(app, status);
  // After the widget, which may just have come up above it.
  follow_quit_question(app);
}

}  // namespace

void refresh_with(host::App& app, ostrel::shell::RecordingStatus status) {
  if (host::App::on_ui_thread()) return refresh_on_ui(app, status);
  host::App::on_ui([&app, status] { refresh_on_ui(app, status); });
}

void refresh(host::App& app) {
  if (host::App::on_ui_thread()) return refresh_on_ui(app, recording_status(app));
  // Read when the refresh runs, so a refresh posted before a change cannot undo it.
  host::App::on_ui([&app] { refresh_on_ui(app, recording_status(app)); });
}

ostrel::shell::RecordingStatus recording_status(host::App& app) {
  auto state = app.states().get<recorder::RecordingState>();
  return state ? to_status(state->session_state()) : std::nullopt;
}

ostrel::shell::RecordingStatus to_status(std::optional<audio::SessionState> session) {
  if (!session) return std::nullopt;
  using ostrel::shell::SessionState;
  switch (*session) {
    case audio::SessionState::Idle: return SessionState::Idle;
    case audio::SessionState::Starting: return SessionState::Starting;
    case audio::SessionState::Recording: return SessionState::Recording;
    case audio::SessionState::Paused: return SessionState::Paused;
    case audio::SessionState::Stopping: return SessionState::Stopping;
  }
  return std::nullopt;
}

void set_tray_hooks(TrayHooks hooks) {
  std::lock_guard guard(plugged().lock);
  plugged().tray = std::move(hooks);
}

bool tray_host_present() {
  auto tray = tray_hooks();
  return tray.host_present && tray.host_present();
}

void set_meeting_pending_reader(std::function<bool()> reader) {
  std::lock_guard guard(plugged().lock);
  plugged().meeting_pending = std::move(reader);
}

bool meeting_pending() {
  std::function<bool()> reader;
  {
    std::lock_guard guard(plugged().lock);
    reader = plugged().meeting_pending;
  }
  return reader && reader();
}

}  // namespace ostrel::app::shell
