/*
 * Turns a capture ring of interleaved samples into published mono frames at kSampleRate. A
 * pipeline's own thread drains the ring, averages the channels, converts the rate and cuts the
 * result into frames of kFrameSamples. Noted capture times travel beside the samples and let a
 * placer decide where a frame goes or that it is dropped. `finish` sets a shared stop flag, wakes
 * the thread, joins it and takes the final position from a future.
 */
#include "ostrel/audio/pipeline.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <deque>

namespace ostrel::audio {
namespace {

constexpr std::string_view kLog = "ostrel_audio::pipeline";

struct PipelineState {
  SourceKind kind;
  SpscRing::Consumer ring;
  std::uint16_t channels;
  StreamResampler resampler;
  std::shared_ptr<FrameBus> bus;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint64_t position;
  Placer placer;
  std::function<void()> on_first_samples;

  // Capture times the source noted, oldest first; each holds from its sample on.
  std::deque<SpscRing::Anchor> anchors;

  void note(const std::optional<SpscRing::Anchor>& anchor) {
    if (anchor && (anchors.empty() || anchors.back().sample != anchor->sample)) anchors.push_back(*anchor);
  }

  // When the converter's output sample `index` (counted from this pipeline's start)
  // was captured: the input it shows, timed from the latest anchor at or before it.
  std::optional<Clock::time_point> captured(std::uint64_t index) const {
    if (anchors.empty()) return std::nullopt;
    const double rate = resampler.input_rate();
    // Maps an output sample back to a fractional input frame. With 48000 Hz in and 16000 out,
    // index 1600 shows input frame 4800, less the converter's delay.
    const double input = static_cast<double>(index) * rate / kSampleRate - resampler.delay_input_frames();
    auto anchor = anchors.begin();
    // Anchors count interleaved samples, hence the division by `channels`: sample 9600 in stereo
    // is frame 4800. If even the first anchor lies after `input`, it is still used, and the
    // negative offset below counts back from it.
    for (auto it = anchors.begin(); it != anchors.end() && static_cast<double>(it->sample) / channels <= input; ++it)
      anchor = it;
    const double offset = (input - static_cast<double>(anchor->sample) / channels) / rate;
    return anchor->at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(offset));
  }

  // Anchors before the one that times output sample `index` are no longer needed.
  void forget_before(std::uint64_t index) {
    // The front is dropped only when the second anchor already covers the sample, so one stays to
    // time later samples.
    const double input =
        static_cast<double>(index) * resampler.input_rate() / kSampleRate - resampler.delay_input_frames();
    while (anchors.size() > 1 && static_cast<double>(anchors[1].sample) / channels <= input) anchors.pop_front();
  }

  // The frame whose first sample is output sample `index`: where it goes, or none
  // when it was not captured within one running stretch.
  std::optional<Placement> place(std::uint64_t index) const {
    if (!placer) return Placement{};
    auto first_at = captured(index);
    auto last_at = captured(index + kFrameSamples - 1);
    if (!first_at || !last_at) return std::nullopt;
    auto first = placer(*first_at);
    auto last = placer(*last_at);
    // Both ends are tested because a frame may begin in one stretch and end in another; such a
    // frame has no single place.
    if (!first || !last || first->stretch != last->stretch) return std::nullopt;
    return first;
  }

  std::optional<std::uint32_t> last_stretch;  // of the last frame published
};

std::uint64_t run(PipelineState& s) {
  std::vector<float> raw, mono, converted, pending;
  std::uint64_t produced = 0;  // converter output so far; pending holds its last samples
  for (;;) {
    // Taken before the ring is checked, so a wake that comes between the check and the wait still
    // differs from `seen`.
    const auto seen = s.ring.wake_count();
    if (s.ring.available() == 0) {
      // Stop counts only once the ring is empty, so what was queued before it is still processed.
      // Samples in `pending` short of a full frame are not published.
      if (s.stop->load(std::memory_order_acquire)) return s.position;
      s.ring.wait(seen);
      continue;
    }
    s.ring.drain_into(raw);
    s.note(s.ring.anchor());
    // The exchange empties the callback before calling it, so it runs once.
    if (s.on_first_samples) std::exchange(s.on_first_samples, nullptr)();
    mono.clear();
    downmix_in_place(raw, s.channels, mono);
    converted.clear();
    s.resampler.process(mono, converted);
    pending.insert(pending.end(), converted.begin(), converted.end());
    produced += converted.size();
    // Output index of the first pending sample: with 1000 samples produced and 360 pending, it is
    // 640.
    const std::uint64_t first_pending = produced - pending.size();
    std::size_t used = 0;
    for (; pending.size() - used >= kFrameSamples; used += kFrameSamples) {
      auto placed = s.place(first_pending + used);
      // The samples of an unplaced frame are consumed, but `position` does not advance: it moves
      // only with published frames.
      if (!placed) continue;
      auto begin = pending.begin() + static_cast<std::ptrdiff_t>(used);
      auto samples = std::make_shared<const std::vector<float>>(begin, begin + kFrameSamples);
      // An empty `last_stretch` differs from any value, so the first published frame counts as a
      // start.
      const bool starts = s.last_stretch != placed->stretch;
      s.last_stretch = placed->stretch;
      s.bus->publish({std::move(samples), s.position, s.kind, placed->sample, starts});
      s.position += kFrameSamples;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    s.forget_before(first_pending + used);
  }
}

}  // namespace

AudioResult<StreamResampler> StreamResampler::create(std::uint32_t input_rate) {
  StreamResampler r;
  r.input_rate_ = input_rate;
  if (input_rate != kSampleRate) {
    auto converter = FixedRatioResampler::create(input_rate, kSampleRate, kChunk, kSubChunks);
    if (!converter) return std::unexpected(AudioError::device("无法创建重采样器:" + converter.error()));
    r.converter_.emplace(std::move(*converter));
  }
  return r;
}

void StreamResampler::process(std::span<const float> input, std::vector<float>& output) {
  if (!converter_) {
    output.insert(output.end(), input.begin(), input.end());
    return;
  }
  // The converter gathers the input straight into its transform's buffers, a chunk
  // at a time; a rest shorter than a chunk waits there for the next call.
  while (!input.empty()) {
    input = input.subspan(converter_->take(input));
    if (converter_->input_frames_missing() != 0) return;
    const std::size_t at = output.size();
    // Makes room for the chunk, cut afterwards to what was produced; a failed chunk yields 0 and
    // leaves `output` at its earlier length.
    output.resize(at + converter_->output_frames_next());
    auto produced = converter_->convert(std::span(output).subspan(at));
    if (!produced) log::warn(kLog, "重采样失败,丢弃一块数据:{}", produced.error());
    output.resize(at + produced.value_or(0));
  }
}

void downmix_in_place(std::vector<float>& raw, std::uint16_t channels, std::vector<float>& mono) {
  const std::size_t c = std::max<std::uint16_t>(channels, 1);
  if (c == 1) {
    mono.insert(mono.end(), raw.begin(), raw.end());
    raw.clear();
    return;
  }
  // Only whole groups are averaged: 7 samples of 2 channels give 3 mono samples, and the seventh
  // stays in `raw`.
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
                                      std::uint64_t start_position, Placer placer,
                                      std::function<void()> on_first_samples) {
  auto resampler = StreamResampler::create(sample_rate);
  if (!resampler) return std::unexpected(resampler.error());
  Pipeline p;
  p.stop_ = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<std::promise<std::uint64_t>>();
  p.result_ = result->get_future();
  // Taken now, since `ring` is moved into the state below.
  p.wake_ = ring.waker();
  auto state = std::make_shared<PipelineState>(PipelineState{kind,
                                                             std::move(ring),
                                                             std::max<std::uint16_t>(channels, 1),
                                                             std::move(*resampler),
                                                             std::move(bus),
                                                             p.stop_,
                                                             start_position,
                                                             std::move(placer),
                                                             std::move(on_first_samples),
                                                             {},
                                                             {}});
  try {
    p.thread_ = thread::spawn("pipeline-" + std::string(to_text(kind)), [state, result](std::stop_token) {
      try {
        result->set_value(run(*state));
      } catch (...) {
        // An exception leaving the thread function would end the process; kept in the promise, it
        // surfaces in `finish`, which returns 0 for it.
        result->set_exception(std::current_exception());
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(AudioError::device(e.what()));
  }
  return p;
}

std::uint64_t Pipeline::finish() {
  // Nothing was started, or an earlier call already finished; the destructor relies on this after
  // an explicit `finish`.
  if (!stop_) return 0;
  // Set before the wake: woken first, the thread could read the old flag and wait again.
  stop_->store(true, std::memory_order_release);
  wake_();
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
