#include "ostrel/audio/pipeline.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

namespace ostrel::audio {
namespace {

constexpr std::string_view kLog = "ostrel_audio::pipeline";

struct PipelineState {
  SourceKind kind;
  SpscRing::Consumer ring;
  std::uint16_t channels;
  StreamResampler resampler;
  std::shared_ptr<FrameBus> bus;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint64_t position;
  ActiveTime active_time;
};

std::uint64_t run(PipelineState& s) {
  std::vector<float> raw, mono, converted, pending;
  for (;;) {
    if (s.ring.available() == 0) {
      if (s.stop->load(std::memory_order_acquire) && s.ring.available() == 0) return s.position;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    s.ring.drain_into(raw);
    mono.clear();
    downmix_in_place(raw, s.channels, mono);
    if (s.paused->load(std::memory_order_acquire)) {
      pending.clear();
      continue;
    }
    converted.clear();
    s.resampler.process(mono, converted);
    pending.insert(pending.end(), converted.begin(), converted.end());
    std::size_t used = 0;
    while (pending.size() - used >= kFrameSamples) {
      auto begin = pending.begin() + static_cast<std::ptrdiff_t>(used);
      auto samples = std::make_shared<const std::vector<float>>(begin, begin + kFrameSamples);
      const std::uint64_t now = s.active_time ? s.active_time() : 0;
      s.bus->publish({std::move(samples), s.position, s.kind, now});
      s.position += kFrameSamples;
      used += kFrameSamples;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

}  // namespace

AudioResult<StreamResampler> StreamResampler::create(std::uint32_t input_rate) {
  StreamResampler r;
  if (input_rate != kSampleRate) {
    auto converter = FixedRatioResampler::create(input_rate, kSampleRate, kChunk, kSubChunks);
    if (!converter) return std::unexpected(AudioError::device("无法创建重采样器:" + converter.error()));
    r.scratch_.assign(converter->output_frames_next(), 0.0f);
    r.converter_.emplace(std::move(*converter));
  }
  return r;
}

void StreamResampler::process(std::span<const float> input, std::vector<float>& output) {
  if (!converter_) {
    output.insert(output.end(), input.begin(), input.end());
    return;
  }
  pending_.insert(pending_.end(), input.begin(), input.end());
  std::size_t used = 0;
  for (std::size_t need = converter_->input_frames_next(); pending_.size() - used >= need;
       need = converter_->input_frames_next()) {
    auto produced = converter_->process(std::span(pending_).subspan(used, need), scratch_);
    if (produced)
      output.insert(output.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(*produced));
    else
      log::warn(kLog, "重采样失败,丢弃一块数据:{}", produced.error());
    used += need;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void downmix_in_place(std::vector<float>& raw, std::uint16_t channels, std::vector<float>& mono) {
  const std::size_t c = std::max<std::uint16_t>(channels, 1);
  if (c == 1) {
    mono.insert(mono.end(), raw.begin(), raw.end());
    raw.clear();
    return;
  }
  const std::size_t groups = raw.size() / c;
  for (std::size_t g = 0; g < groups; ++g) {
    float sum = 0;
    for (std::size_t i = 0; i < c; ++i) sum += raw[g * c + i];
    mono.push_back(sum / static_cast<float>(c));
  }
  raw.erase(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(groups * c));
}

AudioResult<Pipeline> Pipeline::spawn(SourceKind kind, SpscRing::Consumer ring, std::uint32_t sample_rate,
                                      std::uint16_t channels, std::shared_ptr<FrameBus> bus,
                                      std::shared_ptr<std::atomic<bool>> paused, std::uint64_t start_position,
                                      ActiveTime active_time) {
  auto resampler = StreamResampler::create(sample_rate);
  if (!resampler) return std::unexpected(resampler.error());
  Pipeline p;
  p.stop_ = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<std::promise<std::uint64_t>>();
  p.result_ = result->get_future();
  auto state = std::make_shared<PipelineState>(PipelineState{kind, std::move(ring), std::max<std::uint16_t>(channels, 1),
                                                             std::move(*resampler), std::move(bus), std::move(paused),
                                                             p.stop_, start_position, std::move(active_time)});
  try {
    p.thread_ = thread::spawn("pipeline-" + std::string(to_text(kind)),
                              [state, result](std::stop_token) {
                                try {
                                  result->set_value(run(*state));
                                } catch (...) {
                                  result->set_exception(std::current_exception());
                                }
                              });
  } catch (const std::system_error& e) {
    return std::unexpected(AudioError::device(e.what()));
  }
  return p;
}

std::uint64_t Pipeline::finish() {
  if (!stop_) return 0;
  stop_->store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  stop_.reset();
  try {
    return result_.get();
  } catch (...) {
    return 0;
  }
}

Pipeline::~Pipeline() { finish(); }

}  // namespace ostrel::audio
