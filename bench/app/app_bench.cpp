// Round trip of a command through the real bridge and cold start to the first page,
// each beside the minimal WebKitGTK host (bench/app/minimal_host.cpp), started in turn
// in the same run. Round trips: a pool no-op (one blocking-pool task) against the host's
// answer from a worker thread, and a sync no-op against the host's answer in its
// handler; p50/p99 over batches of 100 calls (the page's clock counts whole
// milliseconds, a sixth of a batch of 20), measured in the page, medians over the rounds
// and their ratios. Start: to the page's first report, with the Pss of the whole
// process tree (client, web and network processes) once the page has settled.
#include "harness.hpp"
#include "process_tree.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <thread>

namespace ostrel::e2e {
namespace {

constexpr int kRounds = 5;
constexpr int kCalls = 20000;

// Medians over the rounds of each figure of the page's "bench" report.
struct Figures {
  std::map<std::string, std::vector<double>> rounds;
  void add(const json::Value& report) {
    for (const char* kind : {"sync", "pool"})
      for (const char* figure : {"p50_us", "p99_us", "mean_us"})
        rounds[std::string(kind) + "_" + figure].push_back(report[kind][figure].get<double>());
  }
  double operator[](const std::string& name) const { return bench::median(rounds.at(name)); }
};

void BM_CommandRoundTrip(benchmark::State& state) {
  Display display;
  for (auto _ : state) {
    Figures ours, host;
    for (int round = 0; round < kRounds; ++round) {
      AppOptions options;
      options.display = &display;
      options.config = R"({"mode":"bench","batch":100,"count":)" + std::to_string(kCalls) + "}";
      std::optional<json::Value> client;
      {
        AppProcess app(kE2eApp, options);
        client = app.wait_for_report("bench", 120s);
      }
      std::optional<json::Value> minimal;
      {
        bench::MinimalHost reference(display, "bench", kCalls);
        minimal = reference.wait_for_report("bench", 120s);
      }
      if (!client || !minimal) return state.SkipWithError("no bench report from a page");
      ours.add(*client);
      host.add(*minimal);
    }
    for (const char* figure : {"sync_p50_us", "sync_p99_us", "pool_p50_us", "pool_p99_us", "pool_mean_us"}) {
      state.counters[figure] = ours[figure];
      state.counters[std::string("minimal_") + figure] = host[figure];
      state.counters[std::string(figure) + "_vs_minimal"] = ours[figure] / host[figure];
    }
    state.counters["pool_vs_sync_p50"] = ours["pool_p50_us"] / ours["sync_p50_us"];
    state.counters["pool_vs_sync_p99"] = ours["pool_p99_us"] / ours["sync_p99_us"];
    state.SetIterationTime(0);
  }
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ColdStartToFirstPage(benchmark::State& state) {
  Display display;
  for (auto _ : state) {
    std::vector<double> start_ms, pss_kib, minimal_start_ms, minimal_pss_kib;
    for (int round = 0; round < kRounds; ++round) {
      AppOptions options;
      options.display = &display;
      options.config = R"({"mode":"idle"})";
      {
        auto start = std::chrono::steady_clock::now();
        AppProcess app(kE2eApp, options);
        if (!app.wait_for_report("ready", 60s)) return state.SkipWithError("the page never loaded");
        start_ms.push_back(ms_since(start));
        std::this_thread::sleep_for(1s);
        pss_kib.push_back(bench::tree_pss_kib(app.pid()));
      }
      {
        auto start = std::chrono::steady_clock::now();
        bench::MinimalHost reference(display, "idle");
        if (!reference.wait_for_report("ready", 60s)) return state.SkipWithError("the minimal host never loaded");
        minimal_start_ms.push_back(ms_since(start));
        std::this_thread::sleep_for(1s);
        minimal_pss_kib.push_back(bench::tree_pss_kib(reference.pid()));
      }
    }
    state.counters["start_ms"] = bench::median(start_ms);
    state.counters["minimal_start_ms"] = bench::median(minimal_start_ms);
    state.counters["start_vs_minimal"] = bench::median(start_ms) / bench::median(minimal_start_ms);
    state.counters["tree_pss_kib"] = bench::median(pss_kib);
    state.counters["minimal_tree_pss_kib"] = bench::median(minimal_pss_kib);
    state.counters["tree_pss_vs_minimal"] = bench::median(pss_kib) / bench::median(minimal_pss_kib);
    state.SetIterationTime(bench::median(start_ms) / 1000);
  }
}
BENCHMARK(BM_ColdStartToFirstPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
