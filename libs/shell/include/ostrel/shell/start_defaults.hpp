// The start options the web application stores under "recording.defaults", and the
// arguments a recording started from the tray, a shortcut, the widget or meeting
// detection gets from them.
//
// `Processing` is the audio engine's processing-options record: the stored value must
// read as it, or the whole stored value is ignored. Taking it as a parameter keeps these
// rules free of the engine.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/shell/stored_setting.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kRecordingDefaultsKey = "recording.defaults";

enum class RecordingMode : std::uint8_t { Mic, System, Both };

template <class Processing>
struct StoredDefaults {
  std::optional<RecordingMode> mode;
  std::optional<std::string> mic_device_id;
  std::optional<std::string> output_device_id;
  std::optional<Processing> processing;
};

template <class Processing>
struct DefaultStartArgs {
  RecordingMode mode = RecordingMode::Both;
  std::optional<std::string> mic_device_id;     // none: the default input
  std::optional<std::string> output_device_id;  // none: the default output
  std::optional<Processing> processing;         // none: the default processing
};

// The record with `processing` still as JSON: {"mode", "micDeviceId", "outputDeviceId",
// "processing"} or an array of them, every member optional, null as absent.
std::expected<StoredDefaults<json::Value>, json::Error> read_stored_defaults(const json::Value& v);

// A missing key, or a value of which anything does not read, gives all fields missing.
template <class Processing>
StoredDefaults<Processing> stored_defaults(const StoredValue& stored) {
  if (!stored) return {};
  auto raw = read_stored_defaults(*stored);
  if (!raw) return {};
  StoredDefaults<Processing> out{raw->mode, std::move(raw->mic_device_id), std::move(raw->output_device_id), {}};
  if (raw->processing) {
    auto processing = json::read<Processing>(*raw->processing);
    if (!processing) return {};
    out.processing = std::move(*processing);
  }
  return out;
}

// The stored mode or "both"; "system" and "both" fall back to "mic" when the system's
// audio output cannot be captured.
RecordingMode start_mode(std::optional<RecordingMode> stored, bool system_audio_available);

template <class Processing>
DefaultStartArgs<Processing> default_start_args(const StoredValue& stored, bool system_audio_available) {
  auto d = stored_defaults<Processing>(stored);
  return {start_mode(d.mode, system_audio_available), std::move(d.mic_device_id), std::move(d.output_device_id),
          std::move(d.processing)};
}

}  // namespace ostrel::shell

namespace ostrel::json {
// "mic", "system" or "both".
template <>
struct Decode<shell::RecordingMode> {
  static std::expected<shell::RecordingMode, Error> read(const Value& v);
};
}  // namespace ostrel::json
