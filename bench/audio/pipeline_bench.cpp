// Real-time factor of the conversion from device samples to processed 16 kHz frames;
// the converter against libsoxr converting the same two streams; and the latency from
// a device callback to the frame on the bus through the real pipeline thread.
#include "ostrel/audio/pipeline.hpp"
#include "ostrel/audio/processing.hpp"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using namespace ostrel::audio;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 10;
constexpr std::size_t kCallback = 960;  // 20 ms of 48 kHz per device callback

std::vector<float> stereo_input() {
  std::vector<float> out(static_cast<std::size_t>(kRate * kSeconds) * 2);
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    float v = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
    out[2 * i] = v;
    out[2 * i + 1] = 0.5f * v;
  }
  return out;
}

ProcessingOptions default_options() {
  ProcessingOptions o;
  o.mic = {true, NoiseLevel::Moderate, true, true};
  return o;
}

// What the pipeline and processor threads do per source, without the threads.
struct SourcePath {
  explicit SourcePath(SourceKind k) : kind(k) {}
  SourceKind kind;
  StreamResampler resampler = *StreamResampler::create(kRate);
  std::vector<float> raw, mono, converted, pending;
  std::uint64_t position = 0;

  template <class Sink>
  void feed(std::span<const float> callback, Sink&& sink) {
    raw.insert(raw.end(), callback.begin(), callback.end());
    mono.clear();
    downmix_in_place(raw, 2, mono);
    converted.clear();
    resampler.process(mono, converted);
    pending.insert(pending.end(), converted.begin(), converted.end());
    std::size_t used = 0;
    for (; pending.size() - used >= kFrameSamples; used += kFrameSamples, position += kFrameSamples) {
      auto begin = pending.begin() + static_cast<std::ptrdiff_t>(used);
      sink(PcmFrame{std::make_shared<const std::vector<float>>(begin, begin + kFrameSamples), position, kind});
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
};

void BM_PipelineWithProcessing(benchmark::State& state) {
  const bool two_sources = state.range(0) == 2;
  const auto input = stereo_input();
  for (auto _ : state) {
    auto processor = FrameProcessor::create(default_options(), two_sources);
    SourcePath mic{SourceKind::Mic}, system{SourceKind::System};
    std::size_t frames = 0;
    auto sink = [&](PcmFrame f) {
      benchmark::DoNotOptimize(processor->process(std::move(f)));
      ++frames;
    };
    for (std::size_t at = 0; at + 2 * kCallback <= input.size(); at += 2 * kCallback) {
      auto callback = std::span(input).subspan(at, 2 * kCallback);
      if (two_sources) system.feed(callback, sink);
      mic.feed(callback, sink);
    }
    benchmark::DoNotOptimize(frames);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelineWithProcessing)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// CPU seconds of the whole process, so that work a converter hands to threads of its
// own is counted too.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

// The two streams of a "both" recording as the converter sees them after the mix-down
// to mono: a 48 kHz microphone and a 44.1 kHz output, each in 20 ms device buffers.
struct Stream {
  std::uint32_t rate;
  std::vector<float> mono;
  std::size_t callback() const { return rate / 50; }
};
std::vector<Stream> both_streams() {
  std::vector<Stream> out;
  for (std::uint32_t rate : {48000u, 44100u}) {
    Stream s{rate, std::vector<float>(static_cast<std::size_t>(rate * kSeconds))};
    for (std::size_t i = 0; i < s.mono.size(); ++i)
      s.mono[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    out.push_back(std::move(s));
  }
  return out;
}

// Ours against libsoxr's streaming converter at its default (high) quality, both
// converting both streams in the same buffers, alternately in every iteration; the
// ratio is of the medians of the iterations' CPU times.
void BM_ResamplerAgainstSoxr(benchmark::State& state) {
  const auto streams = both_streams();
  std::vector<double> ours, soxr;
  std::vector<float> out, soxr_out(4096);
  for (auto _ : state) {
    double begin = process_cpu_seconds();
    for (const auto& s : streams) {
      auto r = StreamResampler::create(s.rate);
      for (std::size_t at = 0; at + s.callback() <= s.mono.size(); at += s.callback()) {
        out.clear();
        r->process(std::span(s.mono).subspan(at, s.callback()), out);
        benchmark::DoNotOptimize(out.data());
      }
    }
    ours.push_back(process_cpu_seconds() - begin);
    begin = process_cpu_seconds();
    for (const auto& s : streams) {
      soxr_error_t err = nullptr;
      auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      soxr_t converter = soxr_create(s.rate, kSampleRate, 1, &err, &io, nullptr, nullptr);
      for (std::size_t at = 0; at + s.callback() <= s.mono.size(); at += s.callback()) {
        std::size_t done = 0;
        soxr_process(converter, s.mono.data() + at, s.callback(), nullptr, soxr_out.data(), soxr_out.size(), &done);
        benchmark::DoNotOptimize(soxr_out.data());
      }
      soxr_delete(converter);
    }
    soxr.push_back(process_cpu_seconds() - begin);
  }
  const double ours_median = median(ours), soxr_median = median(soxr);
  state.counters["ours_x_realtime"] = kSeconds / ours_median;
  state.counters["soxr_x_realtime"] = kSeconds / soxr_median;
  state.counters["ratio_cpu_ours_to_soxr"] = ours_median / soxr_median;
}
BENCHMARK(BM_ResamplerAgainstSoxr)->Unit(benchmark::kMillisecond)->MinTime(2);

// From the moment a device callback's samples are in the ring to the first frame
// they complete reaching a bus subscriber, through the real pipeline thread.
void BM_CallbackToBusLatency(benchmark::State& state) {
  const std::uint32_t rate = static_cast<std::uint32_t>(state.range(0));
  auto bus = FrameBus::make();
  auto sub = bus->subscribe();
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  auto pipeline = Pipeline::spawn(SourceKind::Mic, std::move(consumer), rate, 1, bus, 0);
  // whole converter chunks that make whole frames: 160 -> 1 frame, 4 x 1080 -> 9 frames
  const std::size_t chunk = rate == 16000 ? kFrameSamples : 4 * 1080;
  const std::size_t frames = rate == 16000 ? 1 : 9;
  std::vector<float> callback(chunk, 0.1f);
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    producer.push(callback, begin);
    PcmFrame frame;
    for (std::size_t i = 0; i < frames; ++i) sub.receiver->recv_for(std::chrono::seconds(1), frame);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  pipeline->finish();
}
BENCHMARK(BM_CallbackToBusLatency)->Arg(16000)->Arg(48000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
