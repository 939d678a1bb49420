/*
 * Estimates when frame 0 of a stream was captured, so that any frame can be dated from it. Each
 * report yields an origin; an earlier one is taken at once, a later one only as fast as the drift
 * allowance. A leap beyond jump_ waits for a second flowing report with more frames written.
 */
#include "ostrel/audio/capture_timeline.hpp"

#include "ostrel/audio/clock.hpp"

#include <algorithm>

namespace ostrel::audio {

void CaptureTimeline::add(const Report& report) {
  // At 48000 Hz, 4800 frames written and a delay of 20 ms put the origin 120 ms before the report.
  const auto origin = report.taken - report.delay - frames_duration(report.written, rate_);
  const bool flowing = report.written > 0;
  if (!origin_) {
    origin_ = origin;
    level_ = flowing ? std::optional(origin) : std::nullopt;
    candidate_.reset();
    reported_at_ = report.taken;
    least_delay_ = report.delay;
    return;
  }
  // before audio flows, a delay tells only how long until it comes
  least_delay_ = flowing && level_ ? std::min(least_delay_, report.delay) : report.delay;
  const auto creep = std::chrono::duration_cast<Clock::duration>((report.taken - reported_at_) * kDriftAllowance);
  reported_at_ = report.taken;
  if (flowing && level_ && origin > *level_ + jump_) {
    if (candidate_ && report.written > candidate_->written) {
      const auto moved = std::min(candidate_->origin, origin) - *level_;
      *origin_ += moved;
      *level_ += moved;
      candidate_.reset();
    } else if (!candidate_) {
      candidate_ = Candidate{origin, report.written};
    } else {
      candidate_->origin = std::min(candidate_->origin, origin);
    }
    return;
  }
  candidate_.reset();
  origin_ = std::min(origin, *origin_ + creep);
  if (flowing) level_ = level_ ? std::min(origin, *level_ + creep) : origin;
}

void CaptureTimeline::forget() {
  origin_.reset();
  level_.reset();
  candidate_.reset();
}

// Needs an add() since the last forget(), as it reads origin_.
Clock::time_point CaptureTimeline::captured_at(std::uint64_t frame) const {
  return *origin_ + frames_duration(frame, rate_);
}

}  // namespace ostrel::audio
