// The monitor's loop without its surroundings: one snapshot and one detector step per
// tick, the events handed on, and a pause that a stop request cuts short. What a tick
// takes (the probe, the clock, the pause) is passed in, so the loop runs the same with
// the real machine and with scripted snapshots.
#pragma once

#include "ostrel/meeting/detector.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace ostrel::meeting {

struct MonitorValues {
  std::chrono::milliseconds pause{3000};  // between the end of one tick and the next snapshot
  std::chrono::milliseconds slice{100};   // the pause is slept in slices; stop is checked before each
  std::uint32_t start_hits = 2;
  std::chrono::milliseconds end_after{10'000};
};

struct MonitorDeps {
  std::function<Snapshot()> snapshot;
  std::function<Detector::Clock::time_point()> now = [] { return Detector::Clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the calling thread sleeps
  std::function<void(const DetectorEvent&)> on_event;
};

// Runs until `stop` is requested: the first snapshot at once, later ones after each
// pause. Returns within one slice of a stop request made during a pause, or after the
// snapshot or event handling under way.
void run_monitor(const MonitorValues& values, const MonitorDeps& deps, std::stop_token stop);

}  // namespace ostrel::meeting
