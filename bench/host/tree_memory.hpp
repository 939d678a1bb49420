// The whole process tree's memory (client, web and network processes) around one read of
// the page: its idle level just before, and its peak while the page works.
#pragma once

#include "harness.hpp"
#include "process_tree.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::e2e::bench {

// The lowest Pss in KiB over about a second of the page's rest.
inline double idle_tree_pss_kib(pid_t root) {
  double idle = tree_pss_kib(root);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    idle = std::min(idle, tree_pss_kib(root));
  }
  return idle;
}

struct Watched {
  std::optional<json::Value> report;  // none at the bound
  double peak_kib;
};

// Waits for the report `name`, sampling the tree's Pss meanwhile.
inline Watched watch_until_report(const AppProcess& app, const std::string& name, double from_kib,
                                  std::chrono::seconds bound = 300s) {
  Watched watched{std::nullopt, from_kib};
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!(watched.report = app.wait_for_report(name, 50ms)) && std::chrono::steady_clock::now() < until)
    watched.peak_kib = std::max(watched.peak_kib, tree_pss_kib(app.pid()));
  return watched;
}

}  // namespace ostrel::e2e::bench
