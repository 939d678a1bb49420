// The memory the whole process tree (client, web and network processes) holds around one
// read of the page: its idle level just before, and its peak while the page works. Held
// memory is the anonymous and shared-memory part of each process's Pss; the part of its
// libraries is left out, as it rises and falls with the other WebKit programs running on
// the machine, not with what the tree does.
#pragma once

#include "harness.hpp"
#include "process_tree.hpp"

#include "ostrel/base/fs.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::e2e::bench {

// Pss_Anon plus Pss_Shmem of one process in KiB (0 when it has gone).
inline double held_kib(pid_t pid) {
  std::istringstream rollup(fs::read_file("/proc/" + std::to_string(pid) + "/smaps_rollup").value_or(""));
  double held = 0;
  for (std::string line; std::getline(rollup, line);) {
    if (!line.starts_with("Pss_Anon:") && !line.starts_with("Pss_Shmem:")) continue;
    const auto digits = line.find_first_of("0123456789");
    long kib = 0;
    if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), kib);
    held += static_cast<double>(kib);
  }
  return held;
}

inline double tree_held_kib(pid_t root) {
  double total = 0;
  for (pid_t pid : process_tree(root)) total += held_kib(pid);
  return total;
}

// The median over about a second of the page's rest.
inline double idle_tree_held_kib(pid_t root) {
  std::vector<double> samples{tree_held_kib(root)};
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    samples.push_back(tree_held_kib(root));
  }
  return median(std::move(samples));
}

struct Watched {
  std::optional<json::Value> report;  // none at the bound
  double peak_kib;
};

// Waits for the report `name`, sampling the tree's held memory meanwhile.
inline Watched watch_until_report(const AppProcess& app, const std::string& name, double from_kib,
                                  std::chrono::seconds bound = 300s) {
  Watched watched{std::nullopt, from_kib};
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!(watched.report = app.wait_for_report(name, 50ms)) && std::chrono::steady_clock::now() < until)
    watched.peak_kib = std::max(watched.peak_kib, tree_held_kib(app.pid()));
  return watched;
}

}  // namespace ostrel::e2e::bench
