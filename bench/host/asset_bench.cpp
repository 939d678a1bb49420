// A 300 MB recording read by the page through the asset scheme, a closed range and the
// whole file, each beside the same read from the client's media server (libsoup on
// loopback) in the same run. For every read: its time and rate, the sync commands'
// p90 meanwhile (answered by the UI thread), and the peak of the memory the whole process
// tree holds (see tree_memory.hpp) above its idle level just before the read.
#include "harness.hpp"
#include "recording_file.hpp"
#include "tree_memory.hpp"

#include <benchmark/benchmark.h>

namespace ostrel::e2e {
namespace {

using bench::kRecordingRel;
using bench::kRecordingSize;

struct Read {
  const char* name;
  const char* via;
  bool range;
};

constexpr Read kReads[] = {
    {"asset-range", "asset", true},
    {"media-range", "media", true},
    {"asset-whole", "asset", false},
    {"media-whole", "media", false},
};

void BM_AssetSchemeBesideMediaServer(benchmark::State& state) {
  Display display;
  json::Value reads = json::Value::array();
  for (const auto& r : kReads) {
    json::Value read{{"name", r.name}, {"via", r.via}};
    if (r.range) read["range"] = "bytes=44-" + std::to_string(kRecordingSize - 2);
    reads.push_back(read);
  }
  AppOptions options;
  options.display = &display;
  options.files = {{kRecordingRel, bench::recording_bytes()}};
  options.config = json::Value{
      {"mode", "assetbench"},
      {"path", "$HOME/" + kRecordingRel},
      {"pauseMs", 1500},
      {"reads", reads}}.dump();
  for (auto _ : state) {
    AppProcess app(kE2eApp, options);
    std::map<std::string, double> ms;
    for (const auto& r : kReads) {
      const std::string name = r.name;
      if (!app.wait_for_report(name + "-ready", 120s)) return state.SkipWithError(("no " + name + "-ready").c_str());
      const double idle = bench::idle_tree_held_kib(app.pid());
      auto [result, peak] = bench::watch_until_report(app, name, idle);
      if (!result) return state.SkipWithError(("no report " + name).c_str());
      if ((*result)["status"].get<int>() / 100 != 2) return state.SkipWithError(result->dump().c_str());
      ms[name] = (*result)["total_ms"].get<double>();
      state.counters[name + "_ms"] = ms[name];
      state.counters[name + "_MBps"] = (*result)["length"].get<double>() / 1e3 / ms[name];
      state.counters[name + "_sync_p90_ms"] = (*result)["p90_ms"].get<double>();
      state.counters[name + "_peak_above_idle_MiB"] = (peak - idle) / 1024;
    }
    state.counters["range_asset_vs_media"] = ms["asset-range"] / ms["media-range"];
    state.counters["whole_asset_vs_media"] = ms["asset-whole"] / ms["media-whole"];
  }
}

BENCHMARK(BM_AssetSchemeBesideMediaServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
