/*
 * Binds meeting detection to the running application: the shared states and the shell's lent
 * callbacks become one set of functions the monitor can call without the application handle. Setup
 * and the tray's accept each build that set afresh and pass it on with the shared detection state.
 * Several of its functions hold the handle by reference, so the application must outlive them. The
 * hooks for recording control bypass the set and go straight to the store or the detection state.
 */
#include "shell/meeting/meeting.hpp"

#include "app_services.hpp"
#include "ostrel/audio/devices.hpp"
#include "ostrel/meeting/probe.hpp"
#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/shell/shell_state.hpp"
#include "ostrel/store/store.hpp"

#include <stdexcept>

namespace ostrel::app::shell::meeting {
namespace {

template <class T>
std::shared_ptr<T> registered(host::App& app) {
  // A missing registration becomes an exception naming the type, so callers may dereference the
  // result unchecked.
  if (auto state = app.states().get<T>()) return state;
  throw std::logic_error("shared state " + host::type_name(typeid(T)) + " is not registered");
}

}  // namespace

Surroundings surroundings_of(host::App& app) {
  auto store = registered<store::Store>(app);
  auto recording = registered<recorder::RecordingState>(app);
  auto shell = registered<ostrel::shell::ShellState>(app);
  // Unlike the states above, this one may be absent; the wrappers below test each member first,
  // because calling an empty std::function throws.
  auto lent = app.states().get<ShellSeams>();
  const ShellSeams seams = lent ? *lent : ShellSeams{};
  Surroundings around;
  around.effective_catalog = [store] { return effective_catalog(*store); };
  around.snapshots = [](ostrel::meeting::Catalog catalog) -> SnapshotSource {
    // One probe serves every snapshot of a monitor; the shared pointer keeps the lambda copyable,
    // as std::function requires, with all copies on that probe.
    auto probe = std::make_shared<ostrel::meeting::Probe>(std::move(catalog));
    return [probe] { return probe->snapshot(); };
  };
  around.active_id = [recording] { return recording->active_id(); };
  around.system_audio_available = [] { return audio::system_audio_support().available; };
  around.default_start_args = [store, seams](bool system_audio) {
    return seams.default_start_args ? seams.default_start_args(*store, system_audio) : recorder::StartArgs{};
  };
  auto recorder_context = services::recorder_context_of(CommandContext{.app = app});
  if (!recorder_context) throw std::logic_error(recorder_context.error().text);
  around.start_recording = [ctx = std::move(*recorder_context)](const recorder::StartArgs& args) {
    return recorder::start_recording(ctx, args);
  };
  around.start_if_idle = [&app, seams] {
    if (seams.start_if_idle) seams.start_if_idle(app);
  };
  around.stop_recording = [&app, seams](const std::string& id) {
    if (seams.stop_if_active) seams.stop_if_active(app, id);
  };
  around.labels = [shell] { return shell->labels(); };
  around.emit = app.event_sink();
  around.refresh = [&app, seams] {
    if (seams.refresh) seams.refresh(app);
  };
  around.notify = [seams](const std::string& title, const std::string& body) {
    if (seams.notify) seams.notify(title, body);
  };
  return around;
}

void init(host::App& app) { start(app, read_config(*registered<store::Store>(app))); }

void start(host::App& app, const MeetingConfig& config) {
  // The surroundings are built before the configuration is looked at, so an unregistered state
  // throws even with detection disabled.
  meeting::start(*registered<MeetingState>(app), surroundings_of(app), config);
}

void accept_pending(host::App& app) { meeting::accept_pending(*registered<MeetingState>(app), surroundings_of(app)); }

void shut_down(host::App& app) {
  // An exit before the state was registered does nothing here, where registered would throw.
  if (auto state = app.states().get<MeetingState>()) stop_monitor(*state);
}

std::optional<std::string> meeting_title(store::Store& store) {
  if (!read_config(store).enabled) return std::nullopt;
  ostrel::meeting::Probe probe(effective_catalog(store));
  return probe.current_meeting_title();
}

bool take_pending_prompt(host::App& app) {
  auto state = app.states().get<MeetingState>();
  return state && state->take_pending().has_value();
}

}  // namespace ostrel::app::shell::meeting
