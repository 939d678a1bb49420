// Per-iteration wall and CPU times of the meeting benchmarks, with the percentiles and
// the ratio of ours to the reference printed after the run.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace meeting_bench {

// `measure` appends to both lists in the same iteration, so equal positions describe the same run.
// The lists only grow: benchmarks that shared a name would have their samples mixed in one set.
struct Samples {
  std::vector<double> wall_ms;
  std::vector<double> cpu_ms;  // this process and its reaped children
};

// Looking up a new name creates an empty entry. References to entries stay valid while others are
// added, because std::map never moves its nodes; `measure` and `print_comparison` hold such
// references.
inline std::map<std::string, Samples>& samples() {
  static std::map<std::string, Samples> all;
  return all;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so a command's CPU
// time lands in the right sample only if `body` reaps it before returning.
inline double cpu_ms_now() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

// Times `body` once per iteration of `state` under `name`.
template <class F>
void measure(benchmark::State& state, const std::string& name, F&& body) {
  auto& s = samples()[name];
  for (auto _ : state) {
    // The CPU clock is read before the wall clock starts and again after it stops, so the
    // getrusage calls add nothing to the wall time.
    auto cpu = cpu_ms_now();
    auto begin = std::chrono::steady_clock::now();
    body();
    auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    s.wall_ms.push_back(wall * 1e3);
    s.cpu_ms.push_back(cpu_ms_now() - cpu);
    // The library expects seconds here, while the stored samples are in milliseconds. The value is
    // used only by benchmarks registered with UseManualTime.
    state.SetIterationTime(wall);
  }
}

// Takes a copy, so sorting leaves the samples in run order. The position is rounded to the
// nearest: with 200 samples, p = 0.99 gives 197.01 + 0.5, which is index 197, and p = 0.5 gives
// index 100. `p` must lie between 0 and 1.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

inline double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Both names must be spelled exactly as they were given to `measure`. A name without samples, as
// when a filter left its benchmark out, prints a row of zeros.
inline void print_comparison(const std::string& ours, const std::string& reference) {
  const auto& a = samples()[ours];
  const auto& b = samples()[reference];
  std::printf("\n%-28s %10s %10s %12s\n", "", "p50 ms", "p99 ms", "CPU ms/run");
  std::printf("%-28s %10.2f %10.2f %12.2f\n", ours.c_str(), percentile(a.wall_ms, 0.5), percentile(a.wall_ms, 0.99),
              mean(a.cpu_ms));
  std::printf("%-28s %10.2f %10.2f %12.2f\n", reference.c_str(), percentile(b.wall_ms, 0.5),
              percentile(b.wall_ms, 0.99), mean(b.cpu_ms));
  auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
  std::printf("%-28s %10.2f %10.2f %12.2f\n", "ratio (ours / reference)",
              ratio(percentile(a.wall_ms, 0.5), percentile(b.wall_ms, 0.5)),
              ratio(percentile(a.wall_ms, 0.99), percentile(b.wall_ms, 0.99)), ratio(mean(a.cpu_ms), mean(b.cpu_ms)));
}

// The benchmarks' main: runs them, then prints ours beside the reference.
inline int run_and_compare(int argc, char** argv, const std::string& ours, const std::string& reference) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_comparison(ours, reference);
  benchmark::Shutdown();
  return 0;
}

}  // namespace meeting_bench
