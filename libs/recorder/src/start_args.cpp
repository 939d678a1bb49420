/*
 * Supplies the defaults for starting a recording and decodes the start request from JSON. Decoding
 * takes the fields in a fixed order and returns the first error, so a request with several bad
 * fields reports one.
 */
#include "ostrel/recorder/start_args.hpp"

#include <fmt/format.h>

namespace ostrel::recorder {

audio::ProcessingOptions default_processing() {
  audio::ProcessingOptions options;
  options.mic = {
      .echo_cancel = true, .noise_suppression = audio::NoiseLevel::Moderate, .auto_gain = true, .high_pass = true};
  options.system = {};
  // A starting value for the echo delay, in milliseconds, used when the request brings no
  // processing options of its own.
  options.echo_delay_hint_ms = 60;
  return options;
}

// Gives one track per source of the mode, in the order of `sources_of`, all at the same sample
// rate.
std::vector<transcribe::TranscriberTrack> transcriber_tracks(audio::RecordingMode mode) {
  std::vector<transcribe::TranscriberTrack> tracks;
  for (auto source : audio::sources_of(mode)) tracks.push_back({audio::kSampleRate, source});
  return tracks;
}

}  // namespace ostrel::recorder

namespace ostrel::json {

std::expected<recorder::StartArgs, Error> Decode<recorder::StartArgs>::read(const Value& v) {
  constexpr std::size_t kFields = 5;
  // Only the array form has its length checked here. Four elements give "invalid length 4,
  // expected struct StartArgs with 5 elements", and six give the "fewer elements" text. `kFields`
  // must be kept equal to the number of names listed below.
  if (v.is_array() && v.size() != kFields) {
    return std::unexpected(
        Error{v.size() < kFields ? fmt::format("invalid length {}, expected struct StartArgs with 5 elements", v.size())
                                 : fmt::format("invalid length {}, expected fewer elements in array", v.size())});
  }
  auto fields = Fields::of(v, "StartArgs", {"mode", "micDeviceId", "outputDeviceId", "processing", "transcriber"});
  if (!fields) return std::unexpected(fields.error());
  auto mode = fields->req<audio::RecordingMode>("mode");
  if (!mode) return std::unexpected(mode.error());
  auto mic = fields->opt<std::string>("micDeviceId");
  if (!mic) return std::unexpected(mic.error());
  auto output = fields->opt<std::string>("outputDeviceId");
  if (!output) return std::unexpected(output.error());
  // Processing options that are left out become `default_processing()`, whereas `mode` is required
  // and the other three fields may be absent.
  auto processing = fields->get_or<audio::ProcessingOptions>("processing", recorder::default_processing());
  if (!processing) return std::unexpected(processing.error());
  auto transcriber = fields->opt<transcribe::TranscriberKind>("transcriber");
  if (!transcriber) return std::unexpected(transcriber.error());
  return recorder::StartArgs{*mode, std::move(*mic), std::move(*output), *processing, *transcriber};
}

}  // namespace ostrel::json
