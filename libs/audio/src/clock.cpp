/*
 * Converts between durations and counts, and keeps a clock of active time only. ActiveClock holds
 * its stretches under a mutex, each with the active time before it, so elapsed() reads just the
 * last. Only the first start() counts, and restart() acts only after stop().
 */
#include "ostrel/audio/clock.hpp"

namespace ostrel::audio {

std::uint64_t to_samples(std::chrono::duration<double> d) {
  double samples = d.count() * kSampleRate;
  // Written as a negation so that NaN also gives 0.
  if (!(samples > 0)) return 0;
  // Converting a double beyond the 64-bit range is undefined.
  if (samples >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(samples);
}

Clock::duration frames_duration(std::uint64_t frames, std::uint32_t rate) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(frames) / static_cast<double>(rate)));
}

void ActiveClock::start(Clock::time_point at) {
  std::lock_guard lock(mutex_);
  if (stretches_.empty()) stretches_.push_back({at, std::nullopt, {}});
}

std::chrono::duration<double> ActiveClock::elapsed() const {
  std::lock_guard lock(mutex_);
  if (stretches_.empty()) return {};
  const auto& last = stretches_.back();
  return last.active_before + (last.end.value_or(Clock::now()) - last.begin);
}

std::uint64_t ActiveClock::elapsed_samples() const { return to_samples(elapsed()); }

void ActiveClock::stop() {
  std::lock_guard lock(mutex_);
  if (stretches_.empty()) return;
  auto& last = stretches_.back();
  if (!last.end) last.end = Clock::now();
}

void ActiveClock::restart() {
  std::lock_guard lock(mutex_);
  if (stretches_.empty()) return;
  const auto& last = stretches_.back();
  if (!last.end) return;
  const auto before = last.active_before + (*last.end - last.begin);
  stretches_.push_back({Clock::now(), std::nullopt, before});
}

std::optional<Placement> ActiveClock::place(Clock::time_point t) const {
  std::lock_guard lock(mutex_);
  // With stretches from 0 to 10 s and from 15 s on, 12 s falls in the pause and gives nothing,
  // while 17 s is stretch 1 at 12 s active.
  for (std::size_t i = stretches_.size(); i-- > 0;) {
    const auto& s = stretches_[i];
    if (t < s.begin) continue;
    if (s.end && t >= *s.end) return std::nullopt;
    return Placement{static_cast<std::uint32_t>(i), to_samples(s.active_before + (t - s.begin))};
  }
  return std::nullopt;
}

}  // namespace ostrel::audio
