#include "setup.hpp"

#include "after_first_paint.hpp"
#include "app_services.hpp"
#include "audio_devices.hpp"
#include "deep_link.hpp"
#include "missing_programs.hpp"
#include "scheme_handler.hpp"
#include "shell/desktop.hpp"
#include "shell/shortcuts.hpp"
#include "shell/tray_actions.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"
#include "shell/meeting/meeting.hpp"

#include "ostrel/base/runtime.hpp"
#include "ostrel/recorder/finalize.hpp"
#include "ostrel/store/store.hpp"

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
  if (const auto& aside = (*store)->set_aside()) store::post_set_aside_notice(**store, *aside);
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
//      step), registration, pending transcodes (begun once the main window's page has
//      painted, or after a bound)
//   3. the native deep-link listener, and the scheme's handler for a client the package
//      did not install
//   4. the desktop shell: main-window bounds, tray, global shortcuts, what this desktop
//      does not grant and the programs missing for a feature (logged), meeting detection
//   5. the audio-device watcher
//   6. "--hidden": the main window stays unmapped when the tray was built, and is shown
//      when no host has come to show the tray within a few seconds; work held for the
//      first paint goes ahead at once
std::expected<void, std::string> setup(host::App& app, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& tray_libraries) {
  const auto& dirs = app.dirs();
  if (!dirs) return std::unexpected(dirs.error());

  auto store = opened_store(app, dirs->data);
  if (!store) return std::unexpected(store.error());
  app.states().manage(*store);
  // ffmpeg runs would compete with the page's first paint, which they do not feed.
  after_first_paint::arm(app);
  after_first_paint::run(app, [&app] { services::schedule_transcode_pending(app); });

  app.listen(std::string(deep_link::kEvent), deep_link::log_received);
  scheme_handler::register_unless_packaged(app);

  shell::window::restore_main_bounds(app);
  shell::window_state::restore(app);
  shell::tray::build_for_application(app, tray_libraries);
  shell::shortcuts::init(app);
  shell::desktop::log_limits();
  missing_programs::log_at_start();
  shell::meeting::init(app);

  audio_devices::start_device_watch(app);

  if (shell::tray::asks_hidden(argv) && shell::tray::start_hidden(app)) after_first_paint::no_paint_coming(app);
  return {};
}

}  // namespace ostrel::app
