/*
 * Drives run_monitor() through a scripted machine in place of the real probe, clock and sleep. The
 * loop calls the functions from Script::deps(), which share the script's state: a snapshot
 * advances the tick, a sleep advances the clock, and both snapshots and events are logged with the
 * clock's time. The tests compare that log, so they check order and timing without waiting.
 */
#include "ostrel/meeting/monitor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;
using meeting::MonitorDeps;
using meeting::MonitorValues;
using meeting::Snapshot;

const meeting::RunningApp kZoom{"zoom", "Zoom", 4, meeting::AppKind::Meeting};

// A scripted machine: one snapshot per tick, a clock that moves only when the loop
// sleeps, and a log of what the loop did.
struct Script {
  // Needs an entry for each snapshot taken; at() throws if the loop runs past the end.
  std::vector<bool> meeting_on_tick;
  std::size_t tick = 0;
  std::chrono::milliseconds clock{0};
  std::vector<std::string> log;
  std::stop_source stop;
  // Requests the stop once this many snapshots were taken, from inside a sleep slice.
  std::size_t stop_after_ticks = 0;
  std::size_t slices_after_stop = 0;

  // The functions capture this, so the script must outlive the loop and stay where it is.
  MonitorDeps deps() {
    MonitorDeps d;
    d.snapshot = [this] {
      Snapshot s;
      if (meeting_on_tick.at(tick)) {
        s.mic_apps = {kZoom};
        s.mic_active = true;
      }
      ++tick;
      log.push_back("snapshot@" + std::to_string(clock.count()));
      return s;
    };
    d.now = [this] { return meeting::Detector::Clock::time_point{} + clock; };
    d.sleep = [this](std::chrono::milliseconds slice) {
      if (stop.stop_requested()) ++slices_after_stop;
      clock += slice;
      // Fires 1000 ms into a 3000 ms pause: after the snapshot at 21000, the 500 ms slice that
      // reaches 22000 requests the stop.
      if (tick == stop_after_ticks && clock.count() % 3000 == 1000) stop.request_stop();
    };
    d.on_event = [this](const meeting::DetectorEvent& e) {
      log.push_back(std::holds_alternative<meeting::MeetingStarted>(e) ? "started@" + std::to_string(clock.count())
                                                                       : "ended@" + std::to_string(clock.count()));
    };
    return d;
  }
};

TEST(MonitorLoop, TicksEveryPauseAndHandsOnTheDetectorsEvents) {
  Script s;
  // The second hit, at 3000, starts the meeting. The last detection is at 6000, so 15000 is 9 s
  // later and too early, and 18000 is the first tick past the limit.
  s.meeting_on_tick = {true, true, true, false, false, false, false, false};
  s.stop_after_ticks = 8;
  meeting::run_monitor(MonitorValues{}, s.deps(), s.stop.get_token());
  EXPECT_EQ(s.log, (std::vector<std::string>{"snapshot@0", "snapshot@3000", "started@3000", "snapshot@6000",
                                             "snapshot@9000", "snapshot@12000", "snapshot@15000", "snapshot@18000",
                                             "ended@18000", "snapshot@21000"}));
  // A stop during the pause ends it before the next slice.
  EXPECT_EQ(s.slices_after_stop, 0u);
}

TEST(MonitorLoop, StopBeforeTheFirstTickTakesNoSnapshot) {
  Script s;
  s.stop.request_stop();
  meeting::run_monitor(MonitorValues{}, s.deps(), s.stop.get_token());
  // The script has no ticks, so a snapshot would also throw from at().
  EXPECT_TRUE(s.log.empty());
}

TEST(MonitorLoop, DetectorValuesArePassedIn) {
  Script s;
  s.meeting_on_tick = {true, false, false};
  s.stop_after_ticks = 3;
  // One hit starts at 0; the tick at 3000 is already past the 2000 ms limit and ends the meeting.
  meeting::run_monitor(MonitorValues{.pause = 3000ms, .slice = 500ms, .start_hits = 1, .end_after = 2000ms}, s.deps(),
                       s.stop.get_token());
  EXPECT_EQ(s.log,
            (std::vector<std::string>{"snapshot@0", "started@0", "snapshot@3000", "ended@3000", "snapshot@6000"}));
}

}  // namespace
