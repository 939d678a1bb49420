// CPU per recorded second of a "both" session with processing on, against a private
// PulseAudio server and a private PipeWire stack, beside two `parec` recording the
// same two streams meanwhile; and
// the mixdown of a one-hour pair of tracks (throughput and
// peak memory) against `sox -m` on the same files.
#include "ostrel/audio/mix.hpp"
#include "ostrel/audio/session.hpp"
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

using namespace ostrel::audio;
namespace stdfs = std::filesystem;

// Peak resident memory of this process so far, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Both sources deliver at a real device's pace: each is the monitor of an output that
// a player (a process of its own) feeds at a short latency, so the output renders
// every few tens of milliseconds, as a device does.
void BM_BothSessionWithProcessing(benchmark::State& state) {
  const auto kind = testing::kServerKinds[state.range(0)];
  state.SetLabel(testing::to_string(kind));
  auto server = testing::PulseServer::start(kind);
  if (!server) return state.SkipWithError(server.error().c_str());
  if (!server->add_null_sink("micsink", "Mic_Sink")) return state.SkipWithError("no microphone sink");
  auto tone = server->dir() / "tone.wav";
  auto voice = server->dir() / "voice.wav";
  const double seconds = 10;
  for (auto [path, frequency] : {std::pair{tone, 1000.0}, std::pair{voice, 440.0}}) {
    auto mono = testing::sine(frequency, 0.3, 48000, static_cast<std::size_t>(48000 * (seconds + 10)));
    std::vector<float> stereo;
    for (float v : mono) stereo.insert(stereo.end(), {v, v});
    (void)testing::write_wav_i16(path, 48000, 2, stereo);
  }
  double cpu = 0, audio = 0, reference = 0;
  int run = 0;
  for (auto _ : state) {
    auto system_player = server->play(tone, "spk");
    auto mic_player = server->play(voice, "micsink");
    auto mic_ref = testing::Child::spawn({"parec", "-d", "micsink.monitor", "--raw"}, {}, "/dev/null");
    auto system_ref = testing::Child::spawn({"parec", "-d", "spk.monitor", "--raw"}, {}, "/dev/null");
    if (!system_player || !mic_player || !mic_ref || !system_ref) return state.SkipWithError("no paplay or parec");
    const double ref_before = testing::cpu_seconds(mic_ref->pid()) + testing::cpu_seconds(system_ref->pid());
    SessionConfig config;
    config.dir = server->dir() / ("rec" + std::to_string(run++));
    config.mode = RecordingMode::Both;
    config.mic_device_id = "micsink.monitor";
    config.output_device_id = "spk";
    config.processing.mic = {true, NoiseLevel::Moderate, true, true};
    double before = testing::cpu_seconds(::getpid());
    auto session = RecordingSession::start(config);
    if (!session) return state.SkipWithError(session.error().message().c_str());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto out = (*session)->stop();
    cpu += testing::cpu_seconds(::getpid()) - before;
    reference += testing::cpu_seconds(mic_ref->pid()) + testing::cpu_seconds(system_ref->pid()) - ref_before;
    audio += out ? static_cast<double>(out->duration_ms) / 1000 : 0;
  }
  state.counters["cpu_s_per_audio_s"] = cpu / audio;
  state.counters["ref_parec2_cpu_s_per_audio_s"] = reference / audio;
  state.counters["ratio"] = cpu / reference;
}
BENCHMARK(BM_BothSessionWithProcessing)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

struct HourPair {
  stdfs::path dir = stdfs::temp_directory_path() / ("ostrel-mix-bench-" + std::to_string(::getpid()));
  stdfs::path a = dir / "mic.wav", b = dir / "system.wav";
  HourPair() {
    stdfs::create_directories(dir);
    auto block_a = testing::sine(440, 0.4, 16000, 16000);
    auto block_b = testing::sine(1000, 0.4, 16000, 16000);
    auto wa = WavWriter::create(a);
    auto wb = WavWriter::create(b);
    for (int s = 0; s < 3600; ++s) {
      (void)wa->write(block_a);
      (void)wb->write(block_b);
    }
    (void)wa->sync();
    (void)wb->sync();
  }
  ~HourPair() { stdfs::remove_all(dir); }
};

void BM_MixdownOneHour(benchmark::State& state) {
  HourPair pair;
  long baseline = peak_rss_kib();
  for (auto _ : state) {
    stdfs::remove(pair.dir / "mixed.wav");
    auto samples = mix::mixdown({pair.a, pair.b}, pair.dir / "mixed.wav", pair.dir.parent_path());
    if (!samples) return state.SkipWithError(samples.error().message().c_str());
  }
  state.counters["audio_h_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - baseline);
}
BENCHMARK(BM_MixdownOneHour)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

// The reference: sox summing the same two files at unit gain.
void BM_SoxMixOneHour(benchmark::State& state) {
  HourPair pair;
  for (auto _ : state) {
    auto sox = testing::Child::spawn(
        {"sox", "-m", "-v", "1", pair.a.string(), "-v", "1", pair.b.string(), (pair.dir / "sox.wav").string()});
    if (!sox || !sox->wait_for(std::chrono::minutes(5))) return state.SkipWithError("sox failed");
  }
  state.counters["audio_h_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxMixOneHour)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
