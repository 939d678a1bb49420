// The capture pipeline of one source: from the raw ring (device rate, interleaved)
// to 16 kHz mono 160-sample frames with continuous positions, on the thread
// "pipeline-<kind>".
#pragma once

#include "ostrel/audio/bus.hpp"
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

// The device rate to 16 kHz: pass-through at 16 kHz, else the fixed-ratio converter
// fed exactly the chunk it asks for.
class StreamResampler {
 public:
  static constexpr std::size_t kChunk = 1024;
  static constexpr std::size_t kSubChunks = 4;

  static AudioResult<StreamResampler> create(std::uint32_t input_rate);
  // Appends every 16 kHz sample that `input` completes; a shorter rest waits.
  void process(std::span<const float> input, std::vector<float>& output);

 private:
  std::optional<FixedRatioResampler> converter_;
  std::vector<float> pending_;
  std::vector<float> scratch_;
};

// Appends one mono sample per complete group of `channels` samples; the incomplete
// rest stays at the front of `raw`.
void downmix_in_place(std::vector<float>& raw, std::uint16_t channels, std::vector<float>& mono);

// The session's active time in 16 kHz samples; frames are stamped with it as they are
// published.
using ActiveTime = std::function<std::uint64_t()>;

class Pipeline {
 public:
  // Without `active_time` every frame is stamped 0.
  static AudioResult<Pipeline> spawn(SourceKind kind, SpscRing::Consumer ring, std::uint32_t sample_rate,
                                     std::uint16_t channels, std::shared_ptr<FrameBus> bus,
                                     std::shared_ptr<std::atomic<bool>> paused, std::uint64_t start_position,
                                     ActiveTime active_time = {});
  Pipeline(Pipeline&&) noexcept = default;
  Pipeline& operator=(Pipeline&&) = delete;
  ~Pipeline();

  // Lets the thread empty the ring, then returns the position of the next frame
  // (0 when the thread did not end normally).
  std::uint64_t finish();

 private:
  Pipeline() = default;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::future<std::uint64_t> result_;
  std::jthread thread_;
};

}  // namespace ostrel::audio
