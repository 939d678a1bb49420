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

#include "ostrel/base/runtime.hpp"
#include "ostrel/recorder/finalize.hpp"
#include "ostrel/store/store.hpp"

#include <algorithm>
#include <chrono>
#include <future>

namespace ostrel::app {
namespace {

using OpenedStore = std::expected<std::shared_ptr<store::Store>, std::string>;

// Far above a healthy open (milliseconds) and the store's own 5 s lock wait: only a
// store that cannot be opened at all ends the start here.
constexpr std::chrono::seconds kStoreOpenBound{30};

// The store as the first run of the setup step needs it: what an earlier run left
// unfinished is marked for recovery before anything can see the store.
OpenedStore open_store(const std::filesystem::path& data_dir) {
  auto store = store::Store::open(data_dir / "ostrel.db");
  if (!store) return std::unexpected(store.error().message());
  recorder::mark_unfinished_for_recovery(**store, data_dir / "recordings");
  return *store;
}

// The opening begun before the setup step; taken by it.
struct StoreOpening {
  std::future<OpenedStore> result;
};

OpenedStore opened_store(host::App& app, const std::filesystem::path& data_dir) {
  auto opening = app.states().get<StoreOpening>();
  if (!opening || !opening->result.valid()) return open_store(data_dir);
  if (opening->result.wait_for(kStoreOpenBound) != std::future_status::ready)
    return std::unexpected("the store did not open within " + std::to_string(kStoreOpenBound.count()) + " s");
  try {
    return opening->result.get();
  } catch (const runtime::TaskFailure& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

void begin_opening_store(host::App& app) {
  const auto& dirs = app.dirs();
  if (!dirs) return;
  auto opening = std::make_shared<StoreOpening>();
  opening->result = runtime::spawn_blocking([data = dirs->data] { return open_store(data); }, "store-open");
  app.states().manage(std::move(opening));
}

// The steps run in this order; each subsystem adds its own where it belongs:
//   1. the application data folder (its absence fails the step)
//   2. the global store on "ostrel.db" with its recovery marks (begun before the setup
//      step), registration, pending transcodes
//   3. the native deep-link listener
//   4. the desktop shell: main-window bounds, tray, global shortcuts, meeting detection
//   5. the audio-device watcher
//   6. "--hidden": hide the main window when the tray was built and a host shows it
std::expected<void, std::string> setup(host::App& app, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& tray_libraries) {
  const auto& dirs = app.dirs();
  if (!dirs) return std::unexpected(dirs.error());

  auto store = opened_store(app, dirs->data);
  if (!store) return std::unexpected(store.error());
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
