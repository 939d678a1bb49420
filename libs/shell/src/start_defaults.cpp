/*
 * Reads remembered start options and settles which sources a recording starts with. The members
 * are optional, but one that is present and unreadable fails the whole read, so no partial set
 * comes out. The mode is resolved in a separate step that also takes into account whether system
 * audio is available.
 */
#include "ostrel/shell/start_defaults.hpp"

#include "ostrel/base/json_enum.hpp"

namespace ostrel::shell {

std::expected<StoredDefaults<json::Value>, json::Error> read_stored_defaults(const json::Value& v) {
  auto f = json::Fields::of(v, "StoredDefaults", {"mode", "micDeviceId", "outputDeviceId", "processing"});
  if (!f) return std::unexpected(f.error());
  auto mode = f->opt<RecordingMode>("mode");
  if (!mode) return std::unexpected(mode.error());
  auto mic = f->opt<std::string>("micDeviceId");
  if (!mic) return std::unexpected(mic.error());
  auto output = f->opt<std::string>("outputDeviceId");
  if (!output) return std::unexpected(output.error());
  // Kept as raw JSON, so its shape isn't checked at this point.
  auto processing = f->opt<json::Value>("processing");
  if (!processing) return std::unexpected(processing.error());
  return StoredDefaults<json::Value>{*mode, std::move(*mic), std::move(*output), std::move(*processing)};
}

RecordingMode start_mode(std::optional<RecordingMode> stored, bool system_audio_available) {
  RecordingMode mode = stored.value_or(RecordingMode::Both);
  // Without system audio, System and Both fall back to Mic, and so does an absent mode, since that
  // has just become Both.
  if (mode != RecordingMode::Mic && !system_audio_available) return RecordingMode::Mic;
  return mode;
}

}  // namespace ostrel::shell

namespace ostrel::json {

std::expected<shell::RecordingMode, Error> Decode<shell::RecordingMode>::read(const Value& v) {
  static constexpr WordTable<shell::RecordingMode, 3> words{{
      {"mic", shell::RecordingMode::Mic},
      {"system", shell::RecordingMode::System},
      {"both", shell::RecordingMode::Both},
  }};
  return read_word(v, words);
}

}  // namespace ostrel::json
