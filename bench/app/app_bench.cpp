// Round trip of a command through the real bridge and cold start to the first page,
// each beside the minimal WebKitGTK host (bench/app/minimal_host.cpp), started in turn
// in the same run. Round trips: a pool no-op (one blocking-pool task) against the host's
// answer from a worker thread, and a sync no-op against the host's answer in its
// handler; p50/p99 per call, each call's round trip being the time between its arrival
// and the next call's on the native side (the page sends the next as soon as one
// settles; the page's own clock counts whole milliseconds), the mean over the page's
// batches of 100; medians over the rounds and their ratios. Start: to the page's first report, with the Pss of the whole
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

// Medians over the rounds of each figure: the percentiles per call, the mean from the
// page's batches.
struct Figures {
  std::map<std::string, std::vector<double>> rounds;
  void add(const json::Value& batches, const json::Value& per_call) {
    for (const char* kind : {"sync", "pool"}) {
      for (const char* figure : {"p50_us", "p99_us"})
        rounds[std::string(kind) + "_" + figure].push_back(per_call[kind][figure].get<double>());
      rounds[std::string(kind) + "_mean_us"].push_back(batches[kind]["mean_us"].get<double>());
    }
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
      std::optional<json::Value> minimal, minimal_per_call;
      {
        bench::MinimalHost reference(display, "bench", kCalls);
        minimal = reference.wait_for_report("bench", 120s);
        minimal_per_call = reference.wait_for_report("per_call", 5s);
      }
      if (!client || !minimal || !minimal_per_call) return state.SkipWithError("no bench report from a page");
      ours.add(*client, (*client)["per_call"]);
      host.add(*minimal, *minimal_per_call);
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
