// What a started process and its descendants (WebKit's web and network processes)
// hold: their proportional set size from smaps_rollup, and the reference host started
// beside the client.
#pragma once

#include "harness.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::e2e::bench {

// The process and every process below it.
std::vector<pid_t> process_tree(pid_t root);
// The Pss of one process in KiB (0 when it has gone).
double pss_kib(pid_t pid);
// The summed Pss of those processes in KiB (0 for one that has gone).
double tree_pss_kib(pid_t root);
double median(std::vector<double> values);

// The minimal WebKitGTK host (bench/app/minimal_host.cpp) on `display`, started now.
class MinimalHost {
 public:
  MinimalHost(const Display& display, const std::string& mode, int count = 0);
  pid_t pid() const { return process_.pid(); }
  // The JSON of the report `name`, or none at the bound.
  std::optional<json::Value> wait_for_report(const std::string& name, std::chrono::milliseconds bound) const;

 private:
  TempDir home_;
  Child process_;
};

}  // namespace ostrel::e2e::bench
