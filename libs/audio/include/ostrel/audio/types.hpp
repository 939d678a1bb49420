// The vocabulary shared by the audio engine and recording control: source kinds,
// recording modes, the 10 ms frame, session states and unsupported reasons.
#pragma once

#include "ostrel/base/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::audio {

using Clock = std::chrono::steady_clock;

// The engine's format from the pipeline on: 16 kHz mono float, 160-sample frames.
inline constexpr std::uint32_t kSampleRate = 16'000;
inline constexpr std::size_t kFrameSamples = 160;

enum class SourceKind : std::uint8_t { Mic = 0, System = 1 };
enum class RecordingMode : std::uint8_t { Mic = 0, System = 1, Both = 2 };
enum class SessionState : std::uint8_t { Idle = 0, Starting = 1, Recording = 2, Paused = 3, Stopping = 4 };
// ServerUnavailable: system audio is recorded through the sound server, and none
// answers (or none runs at all).
enum class UnsupportedReason : std::uint8_t {
  MacOsTooOld = 0,
  NotImplemented = 1,
  NoLoopbackSource = 2,
  ServerUnavailable = 3
};

// "mic" / "system": also the track file name and the suffix of per-source thread names.
std::string_view to_text(SourceKind kind);
std::string_view to_text(RecordingMode mode);
std::string_view to_text(SessionState state);
// The JSON text ("no_loopback_source"), and the debugging name used in messages
// ("NoLoopbackSource").
std::string_view to_text(UnsupportedReason reason);
std::string_view debug_name(UnsupportedReason reason);

// The sources a mode records, microphone first.
std::vector<SourceKind> sources_of(RecordingMode mode);

// One 10 ms frame of one source. Copies share the sample list.
struct PcmFrame {
  std::shared_ptr<const std::vector<float>> samples;
  std::uint64_t position = 0;  // 16 kHz samples since session start, paused time excluded
  SourceKind source = SourceKind::Mic;
  // Where on the session's active time line (16 kHz samples, paused time excluded) the
  // frame's first sample was captured. The track writer places the frame there, so
  // neither a device that delivers late nor a consumer that waited shifts the audio.
  std::uint64_t captured_at = 0;
  // The first frame of its source since the recording began or resumed, or since the
  // source was restarted: the writer places it exactly.
  bool starts_stretch = false;
};

json::Value to_json(SourceKind kind);
json::Value to_json(RecordingMode mode);
json::Value to_json(SessionState state);
json::Value to_json(std::optional<UnsupportedReason> reason);

}  // namespace ostrel::audio

namespace ostrel::json {
template <>
struct Decode<audio::RecordingMode> {
  static std::expected<audio::RecordingMode, Error> read(const Value& v);
};
template <>
struct Decode<audio::SourceKind> {
  static std::expected<audio::SourceKind, Error> read(const Value& v);
};
}  // namespace ostrel::json
