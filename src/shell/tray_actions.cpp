#include "shell/tray_actions.hpp"

#include "shell/controller.hpp"
#include "shell/meeting/meeting.hpp"
#include "shell/meeting/state.hpp"
#include "shell/refresh.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

#include "ostrel/shell/main_window.hpp"

#include <algorithm>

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

bool asks_hidden(const std::vector<std::string>& argv) {
  return std::ranges::find(argv, kHiddenArgument) != argv.end();
}

void leave_main_unmapped(host::AppConfig& config) {
  for (auto& window : config.windows)
    if (window.label == ostrel::shell::kMainWindow) window.visible = false;
}

bool start_hidden(host::App& app) {
  host::Window* main = app.window(ostrel::shell::kMainWindow);
  if (!presence(app).ready) {
    if (main) main->show();
    return false;
  }
  // The watcher answers only later, on a loaded machine or at login seconds later: the
  // window stays hidden until a host is there or the wait for one is over.
  await_host(app, [&app] {
    if (presence(app).usable()) return;
    // Shown meanwhile (a second launch, say): left where the user has it.
    host::Window* main = app.window(ostrel::shell::kMainWindow);
    if (main && !main->visible()) window::show_main(app);
  });
  return true;
}

}  // namespace ostrel::app::shell::tray
