// When the audio of a server's capture stream was captured, from the server's timing
// reports. A report tells how much audio had reached the stream and how long before
// the report the newest of it was captured (for a monitor: how long until its output
// plays it, a negative age). From it follows the origin, the moment stream position 0
// was captured; later positions follow at the stream's rate.
//
// A report errs only late, never early: the server may take it late, a monitor's
// server holds back what its output could still rewind, and part of what the device
// delivered may still be on its way to the stream. So the earliest origin is kept.
// Before any audio reaches the stream, nothing is held back or on its way: those
// reports are the best. Once audio flows, a report comes back to a level that lies
// late by what the server holds back; it may creep later only as fast as a device
// clock drifts. A stream that really lost time moves every later report by it, while
// a report that came late is followed by timely ones. So the origin moves by a jump
// only when a report beyond that level by more than the server can hold back and
// have on its way is confirmed by one taken after more audio came.
#pragma once

#include "ostrel/audio/types.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace ostrel::audio {

class CaptureTimeline {
 public:
  struct Report {
    Clock::time_point taken;
    std::uint64_t written = 0;  // frames that had reached the stream
    Clock::duration delay{};    // from the capture of the newest of them to `taken`
  };

  // `jump`: how far beyond the level a report must lie to tell of a jump.
  CaptureTimeline(std::uint32_t rate, Clock::duration jump) : rate_(rate), jump_(jump) {}

  void add(const Report& report);
  // Whether a report has timed the stream since the start or the last forget().
  bool timed() const { return origin_.has_value(); }
  // The stream's first audio arrived at `at`: it cannot have been captured later. A
  // monitor's output renders that audio the moment the monitor joins and plays it from
  // then on, while a report that counted it lies late by what the server holds back;
  // so the arrival times such a stream better than its reports. Only while timed().
  void first_audio_arrived(Clock::time_point at) { origin_ = std::min(*origin_, at); }
  // The stream's clock changed (a suspended device resumed, audio came faster than
  // it was captured): the next report times it anew.
  void forget();
  // A report told of a jump that another one, taken after more audio came, decides.
  bool deciding() const { return candidate_.has_value(); }
  // When stream frame `frame` was captured; only while timed().
  Clock::time_point captured_at(std::uint64_t frame) const;
  // The shortest delay reported since audio came (before, the last one): how soon
  // after its capture audio can reach the stream (for a monitor: how long before its
  // output plays it, negative). A report taken while a burst was still on its way to
  // the stream tells a longer one. Only while timed().
  Clock::duration least_delay() const { return least_delay_; }

 private:
  // How much later than the origin kept a report may move it per unit of time: a
  // device clock's drift.
  static constexpr double kDriftAllowance = 5e-4;

  struct Candidate {
    Clock::time_point origin;
    std::uint64_t written = 0;
  };
  std::uint32_t rate_;
  Clock::duration jump_;
  std::optional<Clock::time_point> origin_;
  std::optional<Clock::time_point> level_;  // the earliest origin reported since audio came
  std::optional<Candidate> candidate_;
  Clock::time_point reported_at_;  // of the last report
  Clock::duration least_delay_{};
};

}  // namespace ostrel::audio
