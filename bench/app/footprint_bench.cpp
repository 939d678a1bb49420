// What the client process holds once its first page is up: the shared libraries it has
// mapped and its proportional set size (smaps_rollup), alone and with its web and
// network processes. The decoder and its libav* chain are opened only by the first
// import, so one reference is the same client after an import, which holds what every
// start held while the executable linked them; the other is the minimal WebKitGTK host
// (bench/app/minimal_host.cpp) showing its page, started in turn in the same run.
// The shipped application's own build is measured the same way beside that host.
#include "harness.hpp"
#include "process_tree.hpp"

#include "ostrel/base/fs.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;

struct Footprint {
  double libraries = 0;
  double pss_kib = 0;
  double tree_pss_kib = 0;
};

Footprint footprint_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Footprint f;
  std::set<std::string> libraries;
  std::istringstream maps(fs::read_file(proc + "/maps").value_or(""));
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    auto path = line.substr(slash);
    if (path.ends_with(".so") || path.find(".so.") != std::string::npos) libraries.insert(path);
  }
  f.libraries = static_cast<double>(libraries.size());
  f.pss_kib = bench::pss_kib(pid);
  f.tree_pss_kib = bench::tree_pss_kib(pid);
  return f;
}

// The client's footprint a second after the page has sent `report`.
std::optional<Footprint> measure(const Display& display, const std::string& config, const std::string& report) {
  AppOptions options;
  options.display = &display;
  options.config = config;
  AppProcess app(kE2eApp, options);
  if (!app.wait_for_report(report, 120s)) return std::nullopt;
  std::this_thread::sleep_for(1s);  // the page's own start-up work settles
  return footprint_of(app.pid());
}

std::optional<Footprint> measure_minimal(const Display& display) {
  bench::MinimalHost host(display, "idle");
  if (!host.wait_for_report("ready", 120s)) return std::nullopt;
  std::this_thread::sleep_for(1s);
  return footprint_of(host.pid());
}

void BM_ClientFootprintAfterStart(benchmark::State& state) {
  Display display;
  ostrel::e2e::TempDir files;
  const auto wav = files.path / "tone.wav";
  if (!run_tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "2", "sine", "440"}, {})) {
    return state.SkipWithError("sox failed");
  }
  json::Value import{
      {"mode", "script"},
      {"steps", json::Value::array({json::Value{
                    {"name", "import"}, {"command", "media_import_file"}, {"args", {{"path", wav.string()}}}}})}};
  std::vector<Footprint> started, imported, minimal;
  for (auto _ : state) {
    auto ours = measure(display, R"({"mode":"idle"})", "ready");
    auto reference = measure(display, import.dump(), "done");
    auto host = measure_minimal(display);
    if (!ours || !reference || !host) return state.SkipWithError("the page never reported");
    started.push_back(*ours);
    imported.push_back(*reference);
    minimal.push_back(*host);
    state.SetIterationTime(0);
  }
  auto median = [](std::vector<Footprint> v, double Footprint::*field) {
    std::sort(v.begin(), v.end(), [&](const Footprint& a, const Footprint& b) { return a.*field < b.*field; });
    return v[v.size() / 2].*field;
  };
  state.counters["libraries"] = median(started, &Footprint::libraries);
  state.counters["libraries_after_import"] = median(imported, &Footprint::libraries);
  state.counters["libraries_ratio"] = median(started, &Footprint::libraries) / median(imported, &Footprint::libraries);
  state.counters["pss_kib"] = median(started, &Footprint::pss_kib);
  state.counters["pss_after_import_kib"] = median(imported, &Footprint::pss_kib);
  state.counters["pss_ratio"] = median(started, &Footprint::pss_kib) / median(imported, &Footprint::pss_kib);
  state.counters["minimal_libraries"] = median(minimal, &Footprint::libraries);
  state.counters["minimal_pss_kib"] = median(minimal, &Footprint::pss_kib);
  state.counters["pss_vs_minimal"] = median(started, &Footprint::pss_kib) / median(minimal, &Footprint::pss_kib);
  state.counters["tree_pss_kib"] = median(started, &Footprint::tree_pss_kib);
  state.counters["minimal_tree_pss_kib"] = median(minimal, &Footprint::tree_pss_kib);
  state.counters["tree_pss_vs_minimal"] =
      median(started, &Footprint::tree_pss_kib) / median(minimal, &Footprint::tree_pss_kib);
}
BENCHMARK(BM_ClientFootprintAfterStart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The shipped build, which carries no test pages and no driver: its whole tree a second
// after its first painted frame (the line it logs), beside the minimal host's tree a
// second after its page's report, started in turn, five times each.
std::optional<double> product_tree_pss_kib(const Display& display) {
  AppOptions options;
  options.display = &display;
  AppProcess app(OSTREL_PRODUCT_APP, options);
  if (!app.wait_for_log("first paint at ", 120s)) return std::nullopt;
  std::this_thread::sleep_for(1s);
  return bench::tree_pss_kib(app.pid());
}

void BM_ProductTreePssAfterStart(benchmark::State& state) {
  Display display;
  for (auto _ : state) {
    std::vector<double> product, minimal;
    for (int round = 0; round < 5; ++round) {
      auto ours = product_tree_pss_kib(display);
      auto host = measure_minimal(display);
      if (!ours || !host) return state.SkipWithError("a start never painted");
      product.push_back(*ours);
      minimal.push_back(host->tree_pss_kib);
    }
    state.counters["product_tree_pss_kib"] = bench::median(product);
    state.counters["minimal_tree_pss_kib"] = bench::median(minimal);
    state.counters["product_vs_minimal"] = bench::median(product) / bench::median(minimal);
    state.SetIterationTime(0);
  }
}
BENCHMARK(BM_ProductTreePssAfterStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
