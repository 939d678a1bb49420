// Round trip of a command through the real bridge (a pool no-op beside a sync no-op,
// which answers on the UI thread without any hop and is the reference; p50/p99 over
// batches of 20 calls, measured in the page, and their ratios) and cold start to the
// first page load, with the peak memory of the client process and of its web processes.
#include "harness.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace ostrel::e2e {
namespace {

// VmHWM of a process in KiB, 0 when it cannot be read.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

// The summed peak memory of the direct children (WebKit's web and network processes).
long children_peak_kib(pid_t parent) {
  long total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) total += peak_kib(std::stoi(name));
  }
  return total;
}

void BM_CommandRoundTrip(benchmark::State& state) {
  Display display;
  for (auto _ : state) {
    AppOptions options;
    options.display = &display;
    options.config = R"({"mode":"bench","count":4000})";
    AppProcess app(kE2eApp, options);
    auto result = app.wait_for_report("bench", 120s);
    if (!result) {
      state.SkipWithError("no bench report from the page");
      return;
    }
    state.counters["sync_p50_us"] = (*result)["sync"]["p50_us"].get<double>();
    state.counters["sync_p99_us"] = (*result)["sync"]["p99_us"].get<double>();
    state.counters["pool_p50_us"] = (*result)["pool"]["p50_us"].get<double>();
    state.counters["pool_p99_us"] = (*result)["pool"]["p99_us"].get<double>();
    state.counters["sync_mean_us"] = (*result)["sync"]["mean_us"].get<double>();
    state.counters["pool_mean_us"] = (*result)["pool"]["mean_us"].get<double>();
    state.counters["pool_vs_sync_p50"] = state.counters["pool_p50_us"] / state.counters["sync_p50_us"];
    state.counters["pool_vs_sync_p99"] = state.counters["pool_p99_us"] / state.counters["sync_p99_us"];
    state.SetIterationTime(0);
  }
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ColdStartToFirstPage(benchmark::State& state) {
  Display display;
  for (auto _ : state) {
    AppOptions options;
    options.display = &display;
    options.config = R"({"mode":"idle"})";
    auto start = std::chrono::steady_clock::now();
    AppProcess app(kE2eApp, options);
    if (!app.wait_for_report("ready", 60s)) {
      state.SkipWithError("the page never loaded");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["client_peak_kib"] = static_cast<double>(peak_kib(app.pid()));
    state.counters["web_processes_peak_kib"] = static_cast<double>(children_peak_kib(app.pid()));
  }
}
BENCHMARK(BM_ColdStartToFirstPage)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
