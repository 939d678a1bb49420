// What a started process and its descendants (WebKit's web and network processes)
// hold: their proportional set size from smaps_rollup, and the reference host started
// beside the client.
#pragma once

#include "harness.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::e2e::bench {

// The process and every process below it.
std::vector<pid_t> process_tree(pid_t root);
// The Pss of one process in KiB (0 when it has gone).
double pss_kib(pid_t pid);
// The summed Pss of those processes in KiB (0 for one that has gone).
double tree_pss_kib(pid_t root);
double median(std::vector<double> values);

// Three series timed side by side, in ms: ours, a middle one and the reference.
struct Series {
  std::string name;
  std::vector<double> ms;
};
// Each series' median as "<name>_ms" and the ratios of medians ours to middle, middle to
// reference and ours to reference as "<a>_vs_<b>", for a benchmark's counters.
std::vector<std::pair<std::string, double>> median_counters(const Series& ours, const Series& middle,
                                                            const Series& reference);

// The minimal WebKitGTK host (bench/app/minimal_host.cpp) on `display`, started now;
// `file` and `way` are the answer mode's envelope and way of handing it over.
class MinimalHost {
 public:
  MinimalHost(const Display& display, const std::string& mode, int count = 0, const std::string& file = {},
              const std::string& way = {});
  pid_t pid() const { return process_.pid(); }
  // The JSON of the report `name`, or none at the bound.
  std::optional<json::Value> wait_for_report(const std::string& name, std::chrono::milliseconds bound) const;

 private:
  TempDir home_;
  Child process_;
};

}  // namespace ostrel::e2e::bench
