#include "setup.hpp"

#include "audio_devices.hpp"
#include "deep_link.hpp"
#include "media_commands.hpp"
#include "shell/meeting/meeting.hpp"

#include "ostrel/recorder/finalize.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app {

// The steps run in this order; each subsystem adds its own where it belongs:
//   1. the application data folder (its absence fails the step)
//   2. the global store on "ostrel.db", recovery marks, registration, pending transcodes
//   3. the native deep-link listener
//   4. the desktop shell: main-window bounds, tray, global shortcuts, meeting detection
//   5. the audio-device watcher
//   6. "--hidden": hide the main window when the tray was built
std::expected<void, std::string> setup(host::App& app, const std::vector<std::string>&) {
  const auto& dirs = app.dirs();
  if (!dirs) return std::unexpected(dirs.error());

  auto store = store::Store::open(dirs->data / "ostrel.db");
  if (!store) return std::unexpected(store.error().message());
  // Before anything can see the store: what an earlier run left unfinished is offered for recovery.
  recorder::mark_unfinished_for_recovery(**store, dirs->data / "recordings");
  app.states().manage(*store);
  media_commands::schedule_transcode_pending(app);

  app.listen(std::string(deep_link::kEvent), deep_link::log_received);

  shell::meeting::init(app);

  audio_devices::start_device_watch(app);
  return {};
}

}  // namespace ostrel::app
