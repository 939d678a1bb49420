// Frame processing: echo cancellation of the microphone against the system audio,
// automatic gain, noise suppression and a high-pass filter, switched per source.
#pragma once

#include "ostrel/audio/types.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace ostrel::audio {

enum class NoiseLevel { Low = 0, Moderate = 1, High = 2, VeryHigh = 3 };

struct SourceProcessing {
  bool echo_cancel = false;
  std::optional<NoiseLevel> noise_suppression;
  bool auto_gain = false;
  bool high_pass = false;
  bool needs_block() const { return echo_cancel || noise_suppression || auto_gain || high_pass; }
  json::Value to_json() const;
};

struct ProcessingOptions {
  SourceProcessing mic;
  SourceProcessing system;
  std::int32_t echo_delay_hint_ms = 60;
  json::Value to_json() const;
};

class ProcessingBlock;

class FrameProcessor {
 public:
  // None when neither source needs a processing block.
  static std::optional<FrameProcessor> create(const ProcessingOptions& options, bool has_system_source);
  FrameProcessor(FrameProcessor&&) noexcept;
  FrameProcessor& operator=(FrameProcessor&&) noexcept;
  ~FrameProcessor();

  // A new frame with processed samples (same position and source), or the input
  // itself when its source has no block, it is not a whole frame or the block fails.
  PcmFrame process(PcmFrame frame);

  bool echo_cancel() const { return echo_cancel_; }
  bool has_block(SourceKind kind) const { return (kind == SourceKind::Mic ? mic_ : system_) != nullptr; }
  int stream_delay_ms() const { return delay_ms_; }

 private:
  FrameProcessor() = default;
  std::unique_ptr<ProcessingBlock> mic_;
  std::unique_ptr<ProcessingBlock> system_;
  std::vector<float> scratch_ = std::vector<float>(kFrameSamples, 0.0f);
  bool echo_cancel_ = false;
  int delay_ms_ = 0;
};

}  // namespace ostrel::audio

namespace ostrel::json {
template <>
struct Decode<audio::NoiseLevel> {
  static std::expected<audio::NoiseLevel, Error> read(const Value& v);
};
template <>
struct Decode<audio::SourceProcessing> {
  static std::expected<audio::SourceProcessing, Error> read(const Value& v);
};
template <>
struct Decode<audio::ProcessingOptions> {
  static std::expected<audio::ProcessingOptions, Error> read(const Value& v);
};
}  // namespace ostrel::json
