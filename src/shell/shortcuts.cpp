/*
 * Puts the pair of shortcuts in force, by key grabs or through the desktop portal, and keeps the
 * grant of each for `status`. At start the stored pair is registered; a change is validated,
 * registered and only then stored, so the store still holds the last good pair when registration
 * fails. Grants are replaced through `set_grants`, which tells the web application. Under Wayland
 * the mechanism is settled only after the portal probe, so code that depends on it waits for that.
 */
#include "shell/shortcuts.hpp"

#include "shell/controller.hpp"
#include "shell/desktop.hpp"
#include "shell/key_grabber.hpp"
#include "shell/settings.hpp"
#include "shell/shortcut_portal.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/shell/accelerator.hpp"
#include "ostrel/shell/shell_state.hpp"

#include <algorithm>
#include <functional>

namespace ostrel::app::shell::shortcuts {
namespace {

namespace rules = ostrel::shell;
using Errors = std::vector<rules::ShortcutError>;
constexpr std::string_view kTarget = "ostrel_client_lib::shell::shortcuts";
// What the portal says when it bound a shortcut of ours to nothing.
constexpr std::string_view kNotGrantedMessage = "桌面未授予此快捷键";

rules::ShortcutConfig stored_pair(host::App& app) {
  return rules::stored_shortcuts(read_stored(app, rules::kShortcutsKey));
}

// UI thread: what Settings is told, per shortcut.
std::vector<rules::ShortcutGrant>& grants() {
  // Starts as the pending grants of an empty configuration, so `status` has something to report
  // before `init` runs.
  static auto* kept = new std::vector<rules::ShortcutGrant>(rules::pending_grants({}));
  return *kept;
}

void set_grants(host::App& app, std::vector<rules::ShortcutGrant> now) {
  // An unchanged list emits no event. Otherwise the list is stored before the event, because
  // `status` builds the payload from it.
  if (now == grants()) return;
  grants() = std::move(now);
  app.emit(rules::kShortcutsChangedEvent, status());
}

void log_problems(const Errors& errors) {
  for (const auto& error : errors) log::warn(kTarget, "{}", rules::registration_warning(error));
}

// Key grabs answer at once. Under Wayland without the portal nothing can be grabbed.
Errors grab_keys(host::App& app, const rules::ShortcutConfig& config) {
  const bool grabs = mechanism() == rules::ShortcutMechanism::KeyGrab;
  KeyGrabber& grabber = KeyGrabber::instance();
  // The old pair is let go first, so a key used in both pairs can be grabbed again. After an error
  // the old pair is therefore gone and some new keys may be held; the caller has to restore what
  // it wants.
  if (grabs) grabber.release_all();
  Errors errors;
  for (const auto& binding : rules::bindings(config)) {
    auto accelerator = rules::parse_accelerator(binding.accelerator);
    if (!accelerator) {
      errors.push_back(rules::err(binding.action, binding.accelerator, rules::kInvalidCode, rules::kUnparsableMessage));
      continue;
    }
    // Without key grabs the loop still runs, so each binding gets an error of its own: an
    // unparsable text as invalid, a valid one as not registered.
    if (!grabs) {
      errors.push_back(
          rules::err(binding.action, binding.accelerator, rules::kRegisterFailedCode, rules::kWaylandRegisterMessage));
      continue;
    }
    const auto action = binding.controller_action;
    // The callback keeps a reference to `app`, which must outlive the grab.
    auto grabbed = grabber.grab(*accelerator, [&app, action] { controller::dispatch(app, action); });
    if (!grabbed)
      errors.push_back(rules::err(binding.action, binding.accelerator, rules::kRegisterFailedCode, grabbed.error()));
  }
  return errors;
}

std::string description(host::App& app, std::string_view action) {
  auto shell = app.states().get<rules::ShellState>();
  const auto labels = shell ? shell->labels() : rules::Labels{};
  if (action == rules::kToggleRecordingAction) return labels.start_recording + " / " + labels.stop_recording;
  return labels.pause_recording + " / " + labels.resume_recording;
}

// `done` gets the problems of the new pair and answers whether the desktop's binding of
// it is to stay; the grants shown are the ones of the session in force.
void bind_through_portal(host::App& app, const rules::ShortcutConfig& config, std::function<bool(const Errors&)> done) {
  Errors errors;
  std::vector<shortcut_portal::Shortcut> asked;
  for (const auto& binding : rules::bindings(config)) {
    auto accelerator = rules::parse_accelerator(binding.accelerator);
    if (!accelerator) {
      errors.push_back(rules::err(binding.action, binding.accelerator, rules::kInvalidCode, rules::kUnparsableMessage));
      continue;
    }
    // The action doubles as the portal's shortcut id: it comes back in the bound list and with
    // each press, and is matched as text in both places.
    asked.push_back(
        {std::string(binding.action), description(app, binding.action), rules::portal_trigger(*accelerator)});
  }
  // With no usable text there is nothing to ask the desktop, so no session is made and the verdict
  // is ignored.
  if (asked.empty()) {
    (void)done(errors);
    return;
  }
  auto on_press = [&app](const std::string& id) {
    if (id == rules::kToggleRecordingAction) controller::dispatch(app, rules::ControllerAction::ToggleRecording);
    else if (id == rules::kTogglePauseAction) controller::dispatch(app, rules::ControllerAction::TogglePause);
  };
  shortcut_portal::bind(
      std::move(asked), on_press,
      [&app, config, errors,
       done = std::move(done)](std::expected<std::vector<shortcut_portal::Bound>, std::string> bound) mutable {
        std::vector<rules::ShortcutGrant> granted;
        for (const auto& binding : rules::bindings(config)) {
          const bool already_refused =
              std::ranges::any_of(errors, [&](const auto& e) { return e.action == binding.action; });
          // This one already has its parse error and was not sent to the portal; going on would
          // report it twice.
          if (already_refused) continue;
          const shortcut_portal::Bound* found = nullptr;
          if (bound)
            for (const auto& b : *bound)
              if (b.id == binding.action) found = &b;
          if (found) {
            granted.push_back({std::string(binding.action),
                               rules::GrantState::Granted,
                               found->trigger.empty() ? std::string(binding.accelerator) : found->trigger,
                               {}});
            continue;
          }
          // Either the portal answered without this shortcut, or the whole request failed and each
          // remaining binding gets the same reason.
          errors.push_back(rules::err(binding.action, binding.accelerator, rules::kRegisterFailedCode,
                                      bound ? std::string(kNotGrantedMessage) : bound.error()));
        }
        // If the portal binds only the recording shortcut, `errors` holds one entry for the pause
        // shortcut: `init` keeps such a session, `shortcuts_set` turns it down.
        const bool keep = done(errors);
        for (const auto& g : granted)
          if (keep) log::info(kTarget, "快捷键 {} 已由桌面门户绑定:{}", g.action, g.trigger);
        if (keep) {
          // `grants_after` is given only the configuration and the errors, so the keys the portal
          // reports are filled in afterwards; they may differ from those asked for.
          auto shown = rules::grants_after(config, errors);
          for (auto& g : shown)
            for (const auto& w : granted)
              if (g.action == w.action) g.trigger = w.trigger;
          set_grants(app, std::move(shown));
        } else if (std::ranges::all_of(grants(), [](const auto& g) { return g.state == rules::GrantState::Pending; })) {
          // Nothing was in force before: the refusal is what there is.
          set_grants(app, rules::grants_after(config, errors));
        }
        return keep;
      });
}

}  // namespace

// Under Wayland this also says Unavailable while the probe is still unanswered.
rules::ShortcutMechanism mechanism() {
  if (!desktop::wayland_session()) return rules::ShortcutMechanism::KeyGrab;
  return shortcut_portal::offered() ? rules::ShortcutMechanism::Portal : rules::ShortcutMechanism::Unavailable;
}

void init(host::App& app) {
  const auto config = stored_pair(app);
  if (!desktop::wayland_session()) {
    auto errors = grab_keys(app, config);
    set_grants(app, rules::grants_after(config, errors));
    return log_problems(errors);
  }
  set_grants(app, rules::pending_grants(config));
  // The answer can come after `init` has returned, so the configuration is captured by value.
  shortcut_portal::probe([&app, config](bool offered) {
    if (!offered) {
      // Nothing is grabbed here, as the mechanism is Unavailable; the call yields one error per
      // binding for the grants and the log.
      auto errors = grab_keys(app, config);
      set_grants(app, rules::grants_after(config, errors));
      return log_problems(errors);
    }
    // At start whatever the desktop grants is kept, even one shortcut of the two.
    bind_through_portal(app, config, [](const Errors& errors) {
      log_problems(errors);
      // Keeps the session with no error or one; with two, neither shortcut works and it is closed.
      return errors.size() < 2;
    });
  });
}

std::expected<void, std::string> shortcuts_set(host::App& app, const rules::ShortcutConfig& config,
                                               const Respond& respond) {
  const bool posted = host::App::on_ui([&app, config, respond] {
    // Checked before any grab is released or session made, so an invalid pair leaves the current
    // one untouched.
    if (auto invalid = rules::validate_shortcuts(config); !invalid.empty()) return respond(rules::errors_json(invalid));
    // Runs only after the desktop took the pair. A failed write is answered with the store's error
    // in place of the empty list. `respond` is copied because the portal's answer may take
    // minutes.
    auto store = [&app, config, respond] {
      if (auto stored = write_setting(app, rules::kShortcutsKey, config.to_json()); !stored)
        return respond(CommandResult<json::Value>(std::unexpected(stored.error())));
      respond(rules::errors_json({}));
    };
    if (mechanism() == rules::ShortcutMechanism::Portal) {
      // Only a pair the desktop took whole replaces the one in force.
      return bind_through_portal(app, config, [respond, store](const Errors& errors) {
        if (!errors.empty()) {
          respond(rules::errors_json(errors));
          // Closes the new session; the one in force and the stored pair stay as they were.
          return false;
        }
        store();
        return true;
      });
    }
    if (auto failed = grab_keys(app, config); !failed.empty()) {
      // The desktop keeps the last good pair.
      const auto previous = stored_pair(app);
      // grab_keys has released the old pair, so it is grabbed again from the store, which the new
      // pair has not reached. The grants then describe the old pair, while the answer lists what
      // was wrong with the new one.
      set_grants(app, rules::grants_after(previous, grab_keys(app, previous)));
      return respond(rules::errors_json(failed));
    }
    set_grants(app, rules::grants_after(config, {}));
    store();
  });
  // The task was not queued, so `respond` will not be called and this error is the only answer.
  if (!posted) return std::unexpected(std::string("the event loop is not running"));
  return {};
}

rules::ShortcutConfig shortcuts_get(host::App& app) { return stored_pair(app); }

void when_known(std::function<void()> then) {
  if (!desktop::wayland_session()) return then();
  // The probe's result is ignored here, since `mechanism` reads it by itself.
  shortcut_portal::probe([then = std::move(then)](bool) { then(); });
}

json::Value status() { return rules::shortcut_status_json(mechanism(), grants()); }

}  // namespace ostrel::app::shell::shortcuts
