// The capture pipeline of one source: from the raw ring (device rate, interleaved)
// to 16 kHz mono 160-sample frames with continuous positions, on the thread
// "pipeline-<kind>". The thread sleeps until the ring has samples or it is told to
// finish. Each frame is stamped with where its audio was captured on the session's
// active time line; audio captured while the session was not running is dropped.
#pragma once

#include "ostrel/audio/bus.hpp"
#include "ostrel/audio/clock.hpp"
#include "ostrel/audio/error.hpp"
#include "ostrel/audio/resampler.hpp"
#include "ostrel/audio/ring.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace ostrel::audio {

// The device rate to 16 kHz: pass-through at 16 kHz, else the fixed-ratio converter,
// which holds the rest of the input that does not fill a chunk yet.
class StreamResampler {
 public:
  static constexpr std::size_t kChunk = 1024;
  static constexpr std::size_t kSubChunks = 4;

  static AudioResult<StreamResampler> create(std::uint32_t input_rate);
  // Appends every 16 kHz sample that `input` completes; a shorter rest waits.
  void process(std::span<const float> input, std::vector<float>& output);
  // Output sample j shows the input at j * input_rate / 16000 - delay_input_frames().
  double delay_input_frames() const { return converter_ ? converter_->delay_input_frames() : 0.0; }
  std::uint32_t input_rate() const { return input_rate_; }

 private:
  std::uint32_t input_rate_ = kSampleRate;
  std::optional<FixedRatioResampler> converter_;
};

// Appends one mono sample per complete group of `channels` samples; the incomplete
// rest stays at the front of `raw`.
void downmix_in_place(std::vector<float>& raw, std::uint16_t channels, std::vector<float>& mono);

// Where audio captured at a moment lies on the session's active time line (the
// session's ActiveClock::place).
using Placer = std::function<std::optional<Placement>(Clock::time_point)>;

class Pipeline {
 public:
  // A frame is published when its first and its last sample were captured within one
  // running stretch of the placer, stamped with the first one's place; without a
  // placer every frame is published and stamped 0. `on_first_samples` is called once,
  // on the pipeline thread, when it first takes samples out of the ring.
  static AudioResult<Pipeline> spawn(SourceKind kind, SpscRing::Consumer ring, std::uint32_t sample_rate,
                                     std::uint16_t channels, std::shared_ptr<FrameBus> bus,
                                     std::uint64_t start_position, Placer placer = {},
                                     std::function<void()> on_first_samples = {});
  Pipeline(Pipeline&&) noexcept = default;
  Pipeline& operator=(Pipeline&&) = delete;
  ~Pipeline();

  // Lets the thread empty the ring, then returns the position of the next frame
  // (0 when the thread did not end normally).
  std::uint64_t finish();

 private:
  Pipeline() = default;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::function<void()> wake_;
  std::future<std::uint64_t> result_;
  std::jthread thread_;
};

}  // namespace ostrel::audio
