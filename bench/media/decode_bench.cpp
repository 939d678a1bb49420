// The built-in decoder against the ffmpeg command line on the same 30-minute files:
// the counter x_realtime is the audio's length over the time taken.
#include "ostrel/base/process.hpp"
#include "ostrel/media/decode.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>

#include <map>

namespace {

using namespace ostrel;
namespace stdfs = std::filesystem;

constexpr double kSeconds = 1800;
const std::vector<std::pair<std::string, std::vector<std::string>>> kFormats{
    {"wav", {"-c:a", "pcm_s16le"}}, {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}}, {"m4a", {"-c:a", "aac"}},
    {"flac", {"-c:a", "flac"}},     {"ogg", {"-c:a", "libvorbis"}}};

const testing::TempDir& dir() {
  static testing::TempDir d;
  return d;
}

// Made on first use: 30 minutes of a tone at 44.1 kHz stereo.
stdfs::path fixture(const std::string& ext) {
  static std::map<std::string, stdfs::path> made;
  if (auto it = made.find(ext); it != made.end()) return it->second;
  auto path = dir().path / ("long." + ext);
  std::vector<std::string> args{"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=44100:duration=1800", "-ac", "2"};
  for (const auto& [name, codec] : kFormats)
    if (name == ext) args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(path.string());
  testing::run_tool("ffmpeg", args, std::chrono::minutes(10));
  return made[ext] = path;
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BuiltInDecoder(benchmark::State& state, const std::string& ext) {
  auto in = fixture(ext);
  auto out = dir().path / "builtin.wav";
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto r = media::decode_to_wav(in, out, cancel);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  report(state);
}

void BM_FfmpegCommand(benchmark::State& state, const std::string& ext) {
  auto in = fixture(ext);
  auto out = dir().path / "cli.wav";
  process::Spec spec;
  spec.program = "ffmpeg";
  spec.args = {"-y", "-nostdin", "-loglevel", "error", "-i", in.string(), "-vn", "-ac", "1", "-ar", "16000",
               "-c:a", "pcm_s16le", out.string()};
  spec.deadline = std::chrono::minutes(10);
  for (auto _ : state) {
    auto r = process::run(spec);
    if (!r || !r->success()) state.SkipWithError("ffmpeg failed");
  }
  report(state);
}

int register_all() {
  for (const auto& [ext, codec] : kFormats) {
    benchmark::RegisterBenchmark(("BM_BuiltInDecoder/" + ext).c_str(), BM_BuiltInDecoder, ext)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
    benchmark::RegisterBenchmark(("BM_FfmpegCommand/" + ext).c_str(), BM_FfmpegCommand, ext)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
  }
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
