// The session's active time: it runs from the moment the session's sources are all
// running, stands still while the recording is paused and ends at the stop. It also tells where audio captured at a
// given moment belongs on that time line, so every track places its samples by when
// they were captured rather than by when they arrived.
#pragma once

#include "ostrel/audio/types.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel::audio {

// A moment on the active time line: the running stretch (0 until the first pause,
// then one more per resume) and the 16 kHz sample within the whole active time.
struct Placement {
  std::uint32_t stretch = 0;
  std::uint64_t sample = 0;
};

class ActiveClock {
 public:
  // Starts running (once; later calls do nothing). Before it, no time has passed and
  // nothing can be placed.
  void start(Clock::time_point at = Clock::now());
  std::chrono::duration<double> elapsed() const;
  // elapsed() in 16 kHz samples, truncated.
  std::uint64_t elapsed_samples() const;
  void stop();
  void restart();
  // Where audio captured at `t` lies; none before the start, while stopped, and after
  // the last stop.
  std::optional<Placement> place(Clock::time_point t) const;

 private:
  struct Stretch {
    Clock::time_point begin;
    std::optional<Clock::time_point> end;
    Clock::duration active_before;  // active time before `begin`
  };
  mutable std::mutex mutex_;
  std::vector<Stretch> stretches_;
};

// Seconds as 16 kHz samples, truncated; negative gives 0, too large the largest value.
std::uint64_t to_samples(std::chrono::duration<double> d);
// How long `frames` last at `rate`.
Clock::duration frames_duration(std::uint64_t frames, std::uint32_t rate);

}  // namespace ostrel::audio
