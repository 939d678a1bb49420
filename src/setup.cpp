#include "setup.hpp"

#include "audio_devices.hpp"
#include "deep_link.hpp"
#include "media_commands.hpp"
#include "shell/shortcuts.hpp"
#include "shell/tray.hpp"
#include "shell/tray_actions.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"
#include "shell/meeting/meeting.hpp"

#include "ostrel/recorder/finalize.hpp"
#include "ostrel/store/store.hpp"

#include <algorithm>

namespace ostrel::app {

// The steps run in this order; each subsystem adds its own where it belongs:
//   1. the application data folder (its absence fails the step)
//   2. the global store on "ostrel.db", recovery marks, registration, pending transcodes
//   3. the native deep-link listener
//   4. the desktop shell: main-window bounds, tray, global shortcuts, meeting detection
//   5. the audio-device watcher
//   6. "--hidden": hide the main window when the tray was built and a host shows it
std::expected<void, std::string> setup(host::App& app, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& tray_libraries) {
  const auto& dirs = app.dirs();
  if (!dirs) return std::unexpected(dirs.error());

  auto store = store::Store::open(dirs->data / "ostrel.db");
  if (!store) return std::unexpected(store.error().message());
  // Before anything can see the store: what an earlier run left unfinished is offered for recovery.
  recorder::mark_unfinished_for_recovery(**store, dirs->data / "recordings");
  app.states().manage(*store);
  media_commands::schedule_transcode_pending(app);

  app.listen(std::string(deep_link::kEvent), deep_link::log_received);

  shell::window::restore_main_bounds(app);
  shell::window_state::restore(app);
  shell::tray::build_for_application(app, tray_libraries);
  shell::shortcuts::init(app);
  shell::meeting::init(app);

  audio_devices::start_device_watch(app);

  // Started into the tray only when someone shows it; otherwise the window stays.
  // The host maps the configured windows when this step returns, so the hide waits for
  // that.
  if (std::ranges::find(argv, "--hidden") != argv.end() && shell::tray::presence(app).usable()) {
    host::App::on_ui([&app] {
      if (host::Window* main = app.window("main")) main->hide();
    });
  }
  return {};
}

}  // namespace ostrel::app
