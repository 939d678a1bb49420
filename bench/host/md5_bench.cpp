// The upload's MD5 of a 300 MB recording in the web application (its worker, reading
// the file from the client), beside `md5sum` of the same file, in the same run: medians
// over the rounds, the file in the page cache for both, and their ratio. Also the peak of
// the memory the whole process tree holds (see tree_memory.hpp) above its idle level just
// before each round, the highest over the rounds.
#include "harness.hpp"
#include "recording_file.hpp"
#include "tree_memory.hpp"

#include "ostrel/base/process.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace ostrel::e2e {
namespace {

constexpr int kRounds = 3;

void BM_UploadMd5BesideMd5sum(benchmark::State& state) {
  Display display;
  AppOptions options;
  options.display = &display;
  options.files = {{bench::kRecordingRel, bench::recording_bytes()}};
  // Each round reports that it is about to begin, then rests while the bench takes the idle level.
  std::string steps = R"({"sleep":2000})";
  for (int i = 0; i < kRounds; ++i) {
    const auto round = std::to_string(i);
    steps += R"(,{"report":"ready-)" + round + R"("},{"sleep":1500},{"md5":"md5-)" + round + R"(","path":"$HOME/)" +
             bench::kRecordingRel + R"("})";
  }
  options.config = R"({"web":{"steps":[)" + steps + "]}}";
  for (auto _ : state) {
    AppProcess app(OSTREL_E2E_WEB_APP, options);
    std::vector<double> ours, reference;
    std::string digest;
    double peak_above_idle_kib = 0;
    for (int i = 0; i < kRounds; ++i) {
      const auto round = std::to_string(i);
      if (!app.wait_for_report("ready-" + round, 120s)) return state.SkipWithError(("no ready-" + round).c_str());
      const double idle = bench::idle_tree_held_kib(app.pid());
      auto [r, peak] = bench::watch_until_report(app, "md5-" + round, idle);
      if (!r) return state.SkipWithError(("no MD5 from the page\n" + app.log_text().substr(0, 2000)).c_str());
      peak_above_idle_kib = std::max(peak_above_idle_kib, peak - idle);
      ours.push_back((*r)["ms"].get<double>());
      digest = (*r)["md5"].get<std::string>();
    }
    const auto file = app.home() / bench::kRecordingRel;
    for (int i = 0; i < kRounds; ++i) {
      const auto began = std::chrono::steady_clock::now();
      auto run = process::run({.program = "md5sum",
                               .args = {file.string()},
                               .deadline = std::chrono::minutes(2),
                               .out = process::Capture::last(1, 4096),
                               .err = process::Capture::none()});
      if (!run || !run->success()) return state.SkipWithError("md5sum failed");
      reference.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
      const std::string line = run->out.empty() ? "" : run->out.front();
      if (!line.starts_with(digest)) return state.SkipWithError(("the digests differ: " + digest + " " + line).c_str());
    }
    state.counters["ours_ms"] = bench::median(ours);
    state.counters["md5sum_ms"] = bench::median(reference);
    state.counters["ours_vs_md5sum"] = bench::median(ours) / bench::median(reference);
    state.counters["tree_held_peak_above_idle_MiB"] = peak_above_idle_kib / 1024;
  }
}

BENCHMARK(BM_UploadMd5BesideMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
