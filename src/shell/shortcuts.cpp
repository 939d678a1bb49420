#include "shell/shortcuts.hpp"

#include "shell/controller.hpp"
#include "shell/desktop.hpp"
#include "shell/key_grabber.hpp"
#include "shell/settings.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/shell/accelerator.hpp"

namespace ostrel::app::shell::shortcuts {
namespace {

namespace rules = ostrel::shell;
constexpr std::string_view kTarget = "ostrel_client_lib::shell::shortcuts";

rules::ShortcutConfig stored_pair(host::App& app) { return rules::stored_shortcuts(read_stored(app, rules::kShortcutsKey)); }

}  // namespace

void init(host::App& app) {
  for (const auto& error : apply(app, stored_pair(app))) log::warn(kTarget, "{}", rules::registration_warning(error));
}

std::vector<rules::ShortcutError> apply(host::App& app, const rules::ShortcutConfig& config) {
  KeyGrabber& grabber = KeyGrabber::instance();
  if (desktop::global_shortcuts_available()) grabber.release_all();
  std::vector<rules::ShortcutError> errors;
  for (const auto& binding : rules::bindings(config)) {
    auto accelerator = rules::parse_accelerator(binding.accelerator);
    if (!accelerator) {
      errors.push_back(rules::err(binding.action, binding.accelerator, rules::kInvalidCode, rules::kUnparsableMessage));
      continue;
    }
    if (!desktop::global_shortcuts_available()) {
      errors.push_back(
          rules::err(binding.action, binding.accelerator, rules::kRegisterFailedCode, rules::kWaylandRegisterMessage));
      continue;
    }
    const auto action = binding.controller_action;
    auto grabbed = grabber.grab(*accelerator, [&app, action] { controller::dispatch(app, action); });
    if (!grabbed)
      errors.push_back(rules::err(binding.action, binding.accelerator, rules::kRegisterFailedCode, grabbed.error()));
  }
  return errors;
}

CommandResult<json::Value> shortcuts_set(host::App& app, const rules::ShortcutConfig& config) {
  if (auto invalid = rules::validate_shortcuts(config); !invalid.empty()) return rules::errors_json(invalid);
  if (auto failed = apply(app, config); !failed.empty()) {
    // The desktop keeps the last good pair.
    (void)apply(app, stored_pair(app));
    return rules::errors_json(failed);
  }
  if (auto stored = write_setting(app, rules::kShortcutsKey, config.to_json()); !stored)
    return std::unexpected(stored.error());
  return rules::errors_json({});
}

rules::ShortcutConfig shortcuts_get(host::App& app) { return stored_pair(app); }

}  // namespace ostrel::app::shell::shortcuts
