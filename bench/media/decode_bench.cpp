// The built-in decoder beside the ffmpeg command line, decoding the same 30-minute
// file (a tone at 44.1 kHz stereo) to 16 kHz mono 16-bit WAV, per format; and once a
// 16 kHz mono MP3, where no rate is converted, so the decoder's own part is measured
// without the resampler. Each round runs ours, then the reference; the counters are the
// medians of the rounds: wall time of each, the CPU time of each (the reference's
// counted in its child process), and ours over the reference.
#include "ostrel/base/process.hpp"
#include "ostrel/media/decode.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace {

using namespace ostrel;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Format {
  std::string name;
  std::string ext;
  std::vector<std::string> options;  // source rate, channels and codec
};
const std::vector<Format> kFormats{
    {"wav", "wav", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"}},
    {"mp3", "mp3", {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
    {"m4a", "m4a", {"-ar", "44100", "-ac", "2", "-c:a", "aac"}},
    {"flac", "flac", {"-ar", "44100", "-ac", "2", "-c:a", "flac"}},
    {"ogg", "ogg", {"-ar", "44100", "-ac", "2", "-c:a", "libvorbis"}},
    {"mp3_16k_mono", "mp3", {"-ar", "16000", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k"}}};

// Removed with everything in it when the benchmark ends.
const testing::TempDir& dir() {
  static testing::TempDir d;
  return d;
}

stdfs::path fixture(const Format& format) {
  auto path = dir().path / (format.name + "." + format.ext);
  std::vector<std::string> args{"-nostdin", "-loglevel", "error", "-y",
                                "-f",       "lavfi",     "-i",    "sine=frequency=440:sample_rate=44100:duration=1800"};
  args.insert(args.end(), format.options.begin(), format.options.end());
  args.push_back(path.string());
  testing::run_tool("ffmpeg", args, std::chrono::minutes(10));
  return path;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double process_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double children_cpu_s() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return seconds(r.ru_utime) + seconds(r.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_DecodeTo16kMonoWav(benchmark::State& state, const Format& format) {
  const auto in = fixture(format);
  const auto ours_out = dir().path / "builtin.wav";
  const auto ref_out = dir().path / "cli.wav";
  const process::Spec reference{.program = "ffmpeg",
                                .args = {"-y", "-nostdin", "-loglevel", "error", "-i", in.string(), "-vn", "-ac", "1",
                                         "-ar", "16000", "-c:a", "pcm_s16le", ref_out.string()},
                                .deadline = std::chrono::minutes(10),
                                .out = process::Capture::none(),
                                .err = process::Capture::last(20, 16u << 10)};
  std::atomic<bool> cancel{false};
  std::vector<double> ours_wall, ours_cpu, ref_wall, ref_cpu;
  for (auto _ : state) {
    const double cpu0 = process_cpu_s();
    const auto t0 = Clock::now();
    auto r = media::decode_to_wav(in, ours_out, cancel);
    const auto t1 = Clock::now();
    ours_cpu.push_back(process_cpu_s() - cpu0);
    if (!r) return state.SkipWithError(r.error().message().c_str());

    const double child0 = children_cpu_s();
    const auto t2 = Clock::now();
    auto cli = process::run(reference);
    const auto t3 = Clock::now();
    ref_cpu.push_back(children_cpu_s() - child0);
    if (!cli || !cli->success()) return state.SkipWithError("ffmpeg failed");

    ours_wall.push_back(std::chrono::duration<double>(t1 - t0).count());
    ref_wall.push_back(std::chrono::duration<double>(t3 - t2).count());
    state.SetIterationTime(ours_wall.back());
  }
  state.counters["ours_ms"] = median(ours_wall) * 1e3;
  state.counters["ffmpeg_ms"] = median(ref_wall) * 1e3;
  state.counters["ratio"] = median(ours_wall) / median(ref_wall);
  state.counters["ours_cpu_ms"] = median(ours_cpu) * 1e3;
  state.counters["ffmpeg_cpu_ms"] = median(ref_cpu) * 1e3;
  state.counters["cpu_ratio"] = median(ours_cpu) / median(ref_cpu);
  std::error_code ec;
  for (const auto& made : {in, ours_out, ref_out}) stdfs::remove(made, ec);
}

int register_all() {
  for (const auto& format : kFormats)
    benchmark::RegisterBenchmark(("BM_DecodeTo16kMonoWav/" + format.name).c_str(), BM_DecodeTo16kMonoWav, format)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
