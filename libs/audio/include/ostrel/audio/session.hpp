// One recording: the folder, a track file per source, the sources with their
// pipelines, the optional frame processor, the writer and a supervisor per source.
// Everything that happens is reported as a SessionEvent to one callback, which is
// called from several threads.
#pragma once

#include "ostrel/audio/bus.hpp"
#include "ostrel/audio/error.hpp"
#include "ostrel/audio/processing.hpp"
#include "ostrel/audio/source.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::audio {

struct SessionEvent {
  enum class Type { State, Level, SourceSilent, SourceFailed, SourceRecovered, SourceLost };
  Type type = Type::State;
  SessionState state = SessionState::Idle;  // State
  SourceKind source = SourceKind::Mic;      // every other type
  float rms = 0;                            // Level
  float peak = 0;                           // Level
  std::string message;                      // SourceFailed; the others when a source tells the device
  std::string device;                       // the device's name, when a source tells which it records

  static SessionEvent state_changed(SessionState s) { return {Type::State, s, {}, 0, 0, {}, {}}; }
  static SessionEvent level(SourceKind k, float rms, float peak) { return {Type::Level, {}, k, rms, peak, {}, {}}; }
  static SessionEvent of_source(Type t, SourceKind k, std::string message = {}, std::string device = {}) {
    return {t, {}, k, 0, 0, std::move(message), std::move(device)};
  }
  // {"type", then the members of the variant}
  json::Value to_json() const;
};

// A source that failed is restarted up to kRestartAttempts times, the n-th attempt
// after a wait of n seconds, each start bounded by kStartTimeout: "source_lost"
// follows "source_failed" after kRestartWaits at least and kGiveUpBound at most (the
// stops between the attempts aside).
inline constexpr int kRestartAttempts = 5;
inline constexpr std::chrono::seconds kRestartWaits{kRestartAttempts * (kRestartAttempts + 1) / 2};
inline constexpr std::chrono::milliseconds kGiveUpBound = kRestartWaits + kRestartAttempts * kStartTimeout;

using FrameBusCallback = std::function<void(const std::shared_ptr<FrameBus>&)>;
using SessionEventCallback = std::function<void(const SessionEvent&)>;

struct SessionConfig {
  std::filesystem::path dir;
  RecordingMode mode = RecordingMode::Mic;
  std::optional<std::string> mic_device_id;
  std::optional<std::string> output_device_id;
  ProcessingOptions processing;
  // Called once each, on the starting thread, with the bus of final frames, before
  // any source starts.
  std::vector<FrameBusCallback> on_bus;
  SessionEventCallback on_event;
};

struct TrackInfo {
  SourceKind source = SourceKind::Mic;
  std::filesystem::path path;
  std::uint64_t samples = 0;
  std::uint64_t duration_ms = 0;
};

struct RecordingOutput {
  std::filesystem::path dir;
  std::vector<TrackInfo> tracks;  // microphone first
  std::uint64_t duration_ms = 0;
  std::uint64_t dropped_frames = 0;
};

class RecordingSession {
 public:
  static AudioResult<std::unique_ptr<RecordingSession>> start(SessionConfig config);
  static AudioResult<std::unique_ptr<RecordingSession>> start_with_sources(
      SessionConfig config, std::vector<std::unique_ptr<AudioSource>> sources);
  // A session dropped without stop still stops every source and thread.
  ~RecordingSession();

  SessionState state() const;
  AudioResult<void> pause();
  AudioResult<void> resume();
  // Ends the session; a second call fails with InvalidState.
  AudioResult<RecordingOutput> stop();

  struct Impl;

 private:
  explicit RecordingSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::audio
