// The capture time of a server stream from report sequences as PulseAudio gives them
// for a monitor of a null sink rendering 50 ms blocks: before the first audio the
// reports tell when the next block plays; once audio flows each report lies about
// 40 ms late (what the monitor holds back for a rewind), and now and then one lies a
// block later still (that block was still on its way to the stream).
#include "ostrel/audio/capture_timeline.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr auto kJump = 100ms;  // two 50 ms fragments
const Clock::time_point kT0 = Clock::time_point(1000s);

Clock::duration ms(double v) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(v));
}

// A report taken at `taken_ms` with `written` frames in the stream, by which stream
// position 0 was captured at `origin_ms` (both after kT0); `forget` forgets instead.
// With `arrived_ms`, the stream's first audio arrived then, before this first report.
struct Step {
  double taken_ms = 0;
  std::uint64_t written = 0;
  double origin_ms = 0;
  bool forget = false;
  std::optional<double> arrived_ms{};
};
constexpr Step kForget{0, 0, 0, true};

CaptureTimeline::Report report(const Step& s) {
  const auto taken = kT0 + ms(s.taken_ms);
  const auto origin = kT0 + ms(s.origin_ms);
  const auto written = ms(1000.0 * static_cast<double>(s.written) / kRate);
  return {taken, s.written, taken - origin - written};
}

struct Case {
  std::string what;
  std::vector<Step> steps;
  double origin_ms;  // where stream position 0 lies after them
  bool deciding = false;
};

TEST(CaptureTimeline, KeepsTheEarliestReportAndJumpsOnlyWhenLaterAudioConfirmsIt) {
  const std::vector<Case> cases = {
      {"a report taken late before any audio gives way to a timely one",
       {{0, 0, 23}, {10, 0, 1}, {20, 0, 4}, {60, 508, 40}, {110, 2908, 41}},
       1},
      {"a monitor's reports, late by what it holds back, leave the origin",
       {{0, 0, 0}, {51, 508, 39.8}, {101, 2908, 39.8}, {151, 5308, 39.9}, {201, 7708, 39.8}},
       0},
      {"a report late by a block still on its way is no jump",
       {{0, 0, 0}, {51, 508, 39.8}, {67, 537, 105}, {69, 2944, 39.8}},
       0},
      {"reports late before more audio came are no jump either",
       {{0, 0, 0}, {51, 508, 40}, {67, 537, 150}, {68, 537, 160}, {100, 2944, 40}},
       0},
      {"a report beyond the level waits for another", {{0, 0, 0}, {51, 508, 40}, {67, 537, 150}}, 0, true},
      {"a stream that lost time moves by what it lost, not by what the server holds back",
       {{0, 0, 0}, {51, 508, 40}, {101, 2908, 40}, {151, 3100, 345}, {201, 5500, 340}},
       300},
      {"a microphone that lost time moves by it",
       {{0, 480, 0}, {100, 5280, 0}, {200, 5500, 200}, {210, 6000, 201}},
       200},
      {"a device clock that runs slow is followed",
       {{0, 480, 0}, {10'000, 480'480, 1}, {20'000, 960'480, 2}, {30'000, 1'440'480, 3}, {40'000, 1'920'480, 4}},
       4},
      {"a monitor whose first report came after its first audio is timed by that audio's arrival",
       {{1, 508, 40, false, 0}, {51, 2908, 40}, {101, 5308, 39.9}},
       0},
      {"a microphone's first audio arrives after its capture and leaves the report's origin",
       {{12, 480, 0, false, 10}, {22, 960, 0.2}},
       0},
      {"after a forget the next report times the stream anew, earlier or later",
       {{0, 0, 0},
        {51, 508, 40},
        kForget,
        {3000, 150'000, 2500},
        {3050, 152'400, 2540},
        kForget,
        {6000, 300'000, 1200}},
       1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureTimeline timeline(kRate, kJump);
    EXPECT_FALSE(timeline.timed());
    for (const auto& s : c.steps) {
      if (s.forget) {
        timeline.forget();
        EXPECT_FALSE(timeline.timed());
      } else {
        timeline.add(report(s));
        if (s.arrived_ms) timeline.first_audio_arrived(kT0 + ms(*s.arrived_ms));
      }
    }
    ASSERT_TRUE(timeline.timed());
    const double origin_ms = std::chrono::duration<double, std::milli>(timeline.captured_at(0) - kT0).count();
    EXPECT_NEAR(origin_ms, c.origin_ms, 0.5);  // a device clock's drift allowance aside
    EXPECT_EQ(timeline.deciding(), c.deciding);
  }
}

// How soon audio can arrive after its capture, which tells audio that came faster
// than it was captured: not the wait for a monitor's first block, and not a report
// taken while a burst was still on its way to the stream.
TEST(CaptureTimeline, TheShortestDelayIsTheOneSinceAudioCame) {
  CaptureTimeline timeline(kRate, kJump);
  const std::vector<Step> steps = {{0, 0, 468}, {400, 0, 468}, {470, 508, 508}, {690, 2903, 508}, {720, 4000, 509}};
  for (const auto& s : steps) timeline.add(report(s));
  EXPECT_EQ(timeline.least_delay(), report(steps[2]).delay);
}

}  // namespace
}  // namespace ostrel::audio
