/*
 * Feeds snapshots to one Detector on the calling thread, so a meeting's state lasts no longer than
 * one run.
 */
#include "ostrel/meeting/monitor.hpp"

#include <thread>

namespace ostrel::meeting {

void run_monitor(const MonitorValues& values, const MonitorDeps& deps, std::stop_token stop) {
  Detector detector(values.start_hits, values.end_after);
  auto sleep = deps.sleep ? deps.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // A slice of zero would never advance the pause below.
  const auto slice = values.slice.count() > 0 ? values.slice : std::chrono::milliseconds(1);
  while (!stop.stop_requested()) {
    auto snap = deps.snapshot();
    if (auto event = detector.update(deps.now(), snap); event && deps.on_event) deps.on_event(*event);
    // A pause of 250 ms in slices of 100 sleeps 100, 100 and 50.
    for (auto slept = std::chrono::milliseconds::zero(); slept < values.pause && !stop.stop_requested(); slept += slice)
      sleep(std::min(slice, values.pause - slept));
  }
}

}  // namespace ostrel::meeting
