// Cold start of the client to the web application's frame painted (the driver's
// "web-ready", sent after the first render), beside the same client showing the minimal
// test page (its "ready") and the minimal WebKitGTK host showing its page
// (bench/app/minimal_host.cpp), all measured in turn in this run; medians of five starts
// each and their ratios.
#include "harness.hpp"
#include "process_tree.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace ostrel::e2e {
namespace {

std::optional<double> start_ms(const Display& display, const char* executable, const char* report) {
  AppOptions options;
  options.display = &display;
  options.config = R"({"mode":"idle"})";
  auto start = std::chrono::steady_clock::now();
  AppProcess app(executable, options);
  if (!app.wait_for_report(report, 60s)) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::optional<double> minimal_start_ms(const Display& display) {
  auto start = std::chrono::steady_clock::now();
  bench::MinimalHost host(display, "idle");
  if (!host.wait_for_report("ready", 60s)) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ColdStartToFrame(benchmark::State& state) {
  Display display;
  for (auto _ : state) {
    std::vector<double> ours, reference, minimal;
    for (int i = 0; i < 5; ++i) {
      auto web = start_ms(display, OSTREL_E2E_WEB_APP, "web-ready");
      auto page = start_ms(display, kE2eApp, "ready");
      auto host = minimal_start_ms(display);
      if (!web || !page || !host) {
        state.SkipWithError("a start never reached its page");
        return;
      }
      ours.push_back(*web);
      reference.push_back(*page);
      minimal.push_back(*host);
    }
    for (const auto& [name, value] :
         bench::median_counters({"frame", ours}, {"test_page", reference}, {"minimal_host", minimal}))
      state.counters[name] = value;
    state.SetIterationTime(bench::median(ours) / 1000);
  }
}
BENCHMARK(BM_ColdStartToFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
