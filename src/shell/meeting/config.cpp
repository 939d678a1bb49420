/*
 * Reads the meeting settings from the store and converts MeetingConfig to and from JSON. The
 * readers turn a failed read into defaults, so their callers have no error to handle, while the
 * decoders at the end report what they could not read.
 */
#include "shell/meeting/config.hpp"

#include "ostrel/base/json_enum.hpp"
#include "ostrel/store/store.hpp"

namespace ostrel::app::shell::meeting {
namespace {

// Used for reading only; to_text() writes the same words. The two must agree, or a saved
// configuration cannot be read back.
constexpr json::WordTable<MeetingAction, 2> kActions{
    {{"notify", MeetingAction::Notify}, {"auto_start", MeetingAction::AutoStart}}};

// Whatever is not AutoStart is written as "notify", so a further action needs a case here and a
// row in the table.
std::string_view to_text(MeetingAction action) { return action == MeetingAction::AutoStart ? "auto_start" : "notify"; }

}  // namespace

json::Value MeetingConfig::to_json() const {
  json::Value out = json::Value::object();
  out["enabled"] = enabled;
  out["action"] = std::string(to_text(action));
  out["mode"] = audio::to_json(mode);
  out["autoStop"] = auto_stop;
  return out;
}

MeetingConfig read_config(store::Store& store) {
  auto stored = store.get_setting<MeetingConfig>(kConfigKey);
  // A read error and a setting that was never stored both give the default configuration.
  return stored && *stored ? **stored : MeetingConfig{};
}

ostrel::meeting::Overrides read_overrides(store::Store& store) {
  auto stored = store.get_setting<ostrel::meeting::Overrides>(kAppsKey);
  return stored && *stored ? std::move(**stored) : ostrel::meeting::Overrides{};
}

ostrel::meeting::Catalog effective_catalog(store::Store& store) {
  // Built anew from the store on each call, so a catalog obtained earlier does not follow later
  // changes.
  return ostrel::meeting::Catalog::bundled().with_overrides(read_overrides(store));
}

}  // namespace ostrel::app::shell::meeting

namespace ostrel::json {

using app::shell::meeting::MeetingAction;
using app::shell::meeting::MeetingConfig;

std::expected<MeetingAction, Error> Decode<MeetingAction>::read(const Value& v) {
  return read_word(v, app::shell::meeting::kActions);
}

std::expected<MeetingConfig, Error> Decode<MeetingConfig>::read(const Value& v) {
  auto f = Fields::of(v, "MeetingConfig", {"enabled", "action", "mode", "autoStop"});
  if (!f) return std::unexpected(f.error());
  // Absent fields take their values from here: {"enabled": true} changes only that one. A field
  // that cannot be decoded fails the whole configuration instead.
  const MeetingConfig defaults;
  auto enabled = f->defaulted<bool>("enabled", defaults.enabled);
  if (!enabled) return std::unexpected(enabled.error());
  auto action = f->defaulted<MeetingAction>("action", defaults.action);
  if (!action) return std::unexpected(action.error());
  auto mode = f->defaulted<audio::RecordingMode>("mode", defaults.mode);
  if (!mode) return std::unexpected(mode.error());
  auto auto_stop = f->defaulted<bool>("autoStop", defaults.auto_stop);
  if (!auto_stop) return std::unexpected(auto_stop.error());
  return MeetingConfig{*enabled, *action, *mode, *auto_stop};
}

}  // namespace ostrel::json
