#include "shell/tray_actions.hpp"

#include "shell/controller.hpp"
#include "shell/meeting/meeting.hpp"
#include "shell/meeting/state.hpp"
#include "shell/refresh.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

#include "ostrel/shell/main_window.hpp"

namespace ostrel::app::shell::tray {

void build_for_application(host::App& app, std::vector<std::string> libraries) {
  using ostrel::shell::ControllerAction;
  Setup setup;
  setup.libraries = std::move(libraries);
  setup.actions.open = [&app] { window::show_main(app); };
  setup.actions.toggle = [&app] { controller::dispatch(app, ControllerAction::ToggleRecording); };
  setup.actions.pause = [&app] { controller::dispatch(app, ControllerAction::TogglePause); };
  setup.actions.quit = [&app] { window::request_quit(app); };
  setup.actions.meeting = [&app] { meeting::accept_pending(app); };
  setup.pending_meeting = [&app]() -> std::optional<std::string> {
    auto state = app.states().get<meeting::MeetingState>();
    if (!state) return std::nullopt;
    auto pending = state->pending();
    if (!pending) return std::nullopt;
    return pending->app_name;
  };
  build(app, std::move(setup));
  if (!presence(app).ready) return;
  set_tray_hooks({.apply = [](host::App& a, ostrel::shell::RecordingStatus status) { apply(a, status); },
                  .host_present = [&app] { return presence(app).host_present; }});
}

void start_hidden(host::App& app) {
  if (!presence(app).ready) return;
  // The host maps the configured windows when the setup step returns; the hide waits for
  // that. The watcher answers only later, on a loaded machine or at login seconds later:
  // the window stays hidden until a host is there or the wait for one is over.
  host::App::on_ui([&app] {
    if (host::Window* main = app.window(ostrel::shell::kMainWindow)) main->hide();
  });
  await_host(app, [&app] {
    if (presence(app).usable()) return;
    // Shown meanwhile (a second launch, say): left where the user has it.
    host::Window* main = app.window(ostrel::shell::kMainWindow);
    if (main && !main->visible()) window::show_main(app);
  });
}

}  // namespace ostrel::app::shell::tray
