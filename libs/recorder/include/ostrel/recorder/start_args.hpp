// The arguments of a recording start: mode, devices, processing and the optional live
// transcriber, with their JSON form (an object, or an array of the five values).
#pragma once

#include "ostrel/audio/processing.hpp"
#include "ostrel/audio/types.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/transcribe/transcriber.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::recorder {

// Microphone: echo cancellation, moderate noise suppression, gain and high-pass;
// system audio untouched; echo expected 60 ms late.
audio::ProcessingOptions default_processing();

struct StartArgs {
  audio::RecordingMode mode = audio::RecordingMode::Mic;
  std::optional<std::string> mic_device_id;     // none: the default input
  std::optional<std::string> output_device_id;  // none: the default output
  audio::ProcessingOptions processing = default_processing();
  std::optional<transcribe::TranscriberKind> transcriber;  // none: no transcriber
};

// One track per source of the mode, microphone first, at the engine's rate.
std::vector<transcribe::TranscriberTrack> transcriber_tracks(audio::RecordingMode mode);

}  // namespace ostrel::recorder

namespace ostrel::json {
template <>
struct Decode<recorder::StartArgs> {
  static std::expected<recorder::StartArgs, Error> read(const Value& v);
};
}  // namespace ostrel::json
