// From the stop of a recording to its ready row. Finalizing a 10-minute "both"
// recording is dominated by the mixdown of its two track files; the session stop
// itself does not grow with the length. Both parts are measured: finalize on two
// 10-minute tracks, and a real stop-to-ready under a private PulseAudio server.
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/wav.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/finalize.hpp"
#include "ostrel/recorder/recording_state.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace ostrel;

recorder::StartArgs both_args() {
  recorder::StartArgs args;
  args.mode = audio::RecordingMode::Both;
  return args;
}

using Folder = ostrel::testing::TempDir;

recorder::Context context(const Folder& folder) {
  recorder::Context ctx;
  ctx.store = *store::Store::open(folder.path / "ostrel.db");
  ctx.state = std::make_shared<recorder::RecordingState>();
  ctx.data_dir = folder.path;
  return ctx;
}

// A track file of `seconds` of a full-scale square wave.
void write_track(const std::filesystem::path& path, std::size_t seconds) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(44, '\0');
  std::string second(2 * 16'000, '\0');
  for (std::size_t i = 0; i < second.size(); i += 2) second[i + 1] = (i / 64) % 2 ? 0x40 : -0x40;
  for (std::size_t s = 0; s < seconds; ++s) out << second;
  out.close();
  (void)audio::repair_header(path, path.parent_path().parent_path());
}

void BM_FinalizeTenMinutesBoth(benchmark::State& state) {
  Folder folder;
  auto ctx = context(folder);
  auto dir = folder.path / "recordings" / "ten-minutes";
  std::filesystem::create_directories(dir);
  write_track(dir / "mic.wav", 600);
  write_track(dir / "system.wav", 600);
  auto tracks = recorder::repair_tracks(dir, folder.path / "recordings");
  for (auto _ : state) {
    state.PauseTiming();
    auto id = uuid_v4();
    (void)ctx.store->insert_recording_for({id, "bench", "both", now_ms(), dir.string()}, std::nullopt);
    std::filesystem::remove(dir / "mixed.wav");
    state.ResumeTiming();
    auto r = recorder::finalize(*ctx.store, id, dir, tracks, 600'000, folder.path / "recordings");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_FinalizeTenMinutesBoth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StopToReadyUnderPulseAudio(benchmark::State& state) {
  auto server = audio::testing::PulseServer::start();
  if (!server || !server->add_sine_source("sinemic", 440) || !server->pactl({"set-default-source", "sinemic"})) {
    state.SkipWithError("no sound server");
    return;
  }
  Folder folder;
  auto ctx = context(folder);
  for (auto _ : state) {
    state.PauseTiming();
    auto id = recorder::start_recording(ctx, both_args());
    if (!id) {
      state.SkipWithError(id.error().message.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.ResumeTiming();
    auto r = recorder::stop_recording(ctx, *id);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_StopToReadyUnderPulseAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
