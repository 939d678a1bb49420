// The background transcode of a one-hour recording: its mixed WAV (16 kHz mono, as the
// recorder writes it) to "upload.mp3", adopted in the store and the WAV deleted.
#include "media_transcode.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;
namespace stdfs = std::filesystem;

// Made once, on the first call, and reused by later ones. The directory is a static declared
// before the path, so it outlives this call and is removed only at process exit.
const stdfs::path& hour_wav() {
  static testing::TempDir d;
  static const stdfs::path wav = [] {
    auto path = d.path / "hour.wav";
    testing::run_tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "anoisesrc=sample_rate=16000:amplitude=0.3:duration=3600", "-ac", "1", path.string()});
    return path;
  }();
  return wav;
}

void BM_TranscodeOneHourRecording(benchmark::State& state) {
  // Declared before the store and env so that it is destroyed after them, once they have let go of
  // the database inside it.
  testing::TempDir data;
  auto store = store::Store::open(data.path / "ostrel.db");
  if (!store) return state.SkipWithError(store.error().message().c_str());
  app::media_commands::MediaEnv env;
  env.store = *store;
  env.data_dir = data.path;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh id per iteration (r0, r1, r2) keeps each recording's row and directory apart in the
    // one store.
    const std::string id = "r" + std::to_string(n++);
    const auto dir = data.path / "recordings" / id;
    stdfs::create_directories(dir);
    // The transcode consumes its WAV, so each iteration gets a copy; the first call also generates
    // the source here, while the clock is stopped.
    stdfs::copy_file(hour_wav(), dir / "mixed.wav");
    (void)env.store->insert_recording_for({id, "hour", "mic", 0, dir.string()}, std::nullopt);
    (void)env.store->finish_recording(
        id, {1, 3'600'000, (dir / "mixed.wav").string(), stdfs::file_size(dir / "mixed.wav"), {}});
    state.ResumeTiming();
    auto done = app::media_commands::run_transcode(env, id);
    if (!done || !*done) state.SkipWithError(done ? "nothing transcoded" : done.error().message.c_str());
    state.PauseTiming();
    // Read before the directory goes; each iteration overwrites the counter, so the last size is
    // reported.
    state.counters["mp3_bytes"] = static_cast<double>(stdfs::file_size(dir / "upload.mp3"));
    stdfs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TranscodeOneHourRecording)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
