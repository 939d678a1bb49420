// The ffmpeg runner against the bare command on the same encode, and the time from a
// cancel request to the child being reaped.
#include "ostrel/base/process.hpp"
#include "ostrel/media/ffmpeg.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace ostrel;
namespace stdfs = std::filesystem;

const testing::TempDir& dir() {
  static testing::TempDir d;
  static bool made = [] {
    testing::run_tool("ffmpeg",
                      {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=120", "-ac", "2", (d.path / "in.wav").string()});
    return true;
  }();
  (void)made;
  return d;
}

stdfs::path ffmpeg_path() { return *process::find_program("ffmpeg", process::current_path_value()); }

// The encode as a plain child process: the same arguments, no probe, no progress.
void BM_BareFfmpegEncode(benchmark::State& state) {
  auto in = dir().path / "in.wav";
  auto out = dir().path / "bare.mp3";
  const process::Spec spec{.program = ffmpeg_path(),
                           .args = {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", in.string(), "-vn",
                                    "-ac", "1", "-ar", "16000", "-c:a", "libmp3lame", "-b:a", "32k", out.string()},
                           .deadline = std::chrono::minutes(5),
                           .out = process::Capture::none(),
                           .err = process::Capture::last(20, 16u << 10)};
  for (auto _ : state) {
    auto r = process::run(spec);
    if (!r || !r->success()) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_BareFfmpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The runner's encode: duration probe, progress output parsed into ratios, polling.
void BM_RunnerEncodeMp3(benchmark::State& state) {
  auto in = dir().path / "in.wav";
  auto out = dir().path / "runner.mp3";
  media::Ffmpeg ffmpeg(ffmpeg_path());
  std::atomic<bool> cancel{false};
  std::size_t ratios = 0;
  for (auto _ : state) {
    auto r = ffmpeg.encode_mp3(in, out, {.cancel = cancel, .on_progress = [&](float) { ++ratios; }});
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  state.counters["ratios_per_run"] = static_cast<double>(ratios) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RunnerEncodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

// From raising the cancel flag to `run` returning with the child killed and reaped.
void BM_CancelToReaped(benchmark::State& state) {
  media::Ffmpeg ffmpeg(ffmpeg_path());
  auto args = media::base_args();
  args.insert(args.end(), {"-re", "-f", "lavfi", "-i", "sine=duration=3600", "-f", "null", "-"});
  for (auto _ : state) {
    std::atomic<bool> cancel{false};
    std::chrono::steady_clock::time_point raised;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      raised = std::chrono::steady_clock::now();
      cancel = true;
    });
    auto r = ffmpeg.run(args, std::nullopt, {.cancel = cancel});
    auto reaped = std::chrono::steady_clock::now();
    canceller.join();
    if (r || r.error().kind != media::MediaError::Kind::Cancelled) state.SkipWithError("not cancelled");
    state.SetIterationTime(std::chrono::duration<double>(reaped - raised).count());
  }
}
BENCHMARK(BM_CancelToReaped)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
