/*
 * Pins the detection rules at two levels: decide() maps one snapshot of recording, running and
 * playing applications to a detection, and Detector turns a series of snapshots into start and end
 * events. The rule table is stateless, with one call per row. The tick table goes through run(),
 * which feeds one detector a row's snapshots in order, so streaks and a live meeting carry over
 * from tick to tick. Times are handed to update() as values and nothing sleeps, so long gaps cost
 * no test time.
 */
#include "ostrel/meeting/detector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;
using meeting::AppKind;
using meeting::Confidence;
using meeting::Detection;
using meeting::Detector;
using meeting::RunningApp;
using meeting::Snapshot;

// The number is the priority, and the smaller one wins within a kind: Feishu (2) beats Zoom (4),
// and the other browser (90) beats the browser (100).
const RunningApp kTencent{"tencent-meeting", "腾讯会议", 1, AppKind::Meeting};
const RunningApp kFeishu{"feishu", "飞书会议", 2, AppKind::Meeting};
const RunningApp kZoom{"zoom", "Zoom", 4, AppKind::Meeting};
// Shares priority 4 with kZoom, so list order has to settle a snapshot that holds both.
const RunningApp kZoomTwin{"zoom-twin", "Zoom Twin", 4, AppKind::Meeting};
const RunningApp kBrowser{"browser", "Browser", 100, AppKind::Browser};
const RunningApp kOtherBrowser{"other-browser", "Other", 90, AppKind::Browser};

TEST(Decide, RulesInOrder) {
  struct Case {
    const char* what;
    Snapshot snapshot;
    std::optional<Detection> expected;
  };
  // Snapshot values stand in the order microphone apps, running apps, playing apps, mic_active,
  // output_known. The last flag changes what an empty playing list means: with true, a running
  // meeting is known to be silent and gives nothing; with false, its silence is unproven and
  // running alone is enough for Medium.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"smallest priority on the microphone",
       {{kZoom, kFeishu}, {}, {}, true, true},
       Detection{"feishu", "飞书会议", Confidence::High}},
      {"equal priorities: first listed",
       {{kZoomTwin, kZoom}, {}, {}, true, true},
       Detection{"zoom-twin", "Zoom Twin", Confidence::High}},
      {"meeting on the microphone without mic_active",
       {{kZoom}, {}, {}, false, false},
       Detection{"zoom", "Zoom", Confidence::High}},
      {"meeting playing, browser on the microphone",
       {{kBrowser}, {}, {kZoom}, true, true},
       Detection{"zoom", "Zoom", Confidence::Medium}},
      {"meeting only running, playback unknown",
       {{}, {kTencent, kZoom}, {}, true, false},
       Detection{"tencent-meeting", "腾讯会议", Confidence::Medium}},
      {"meeting running but not playing", {{}, {kZoom}, {}, true, true}, std::nullopt},
      {"meeting running but not playing, browser on the microphone",
       {{kBrowser}, {kZoom}, {}, true, true},
       Detection{"browser", "Browser", Confidence::Low}},
      {"no live microphone: playing counts for nothing", {{}, {kZoom}, {kZoom, kBrowser}, false, true}, std::nullopt},
      {"browsers on the microphone: smallest priority",
       {{kBrowser, kOtherBrowser}, {}, {}, true, true},
       Detection{"other-browser", "Other", Confidence::Low}},
      {"browser only playing", {{}, {}, {kBrowser}, true, true}, Detection{"browser", "Browser", Confidence::Low}},
      {"browser only running, playback unknown",
       {{}, {kBrowser}, {}, true, false},
       Detection{"browser", "Browser", Confidence::Low}},
      {"output list ignored when unknown", {{}, {}, {kZoom}, true, false}, std::nullopt},
  };
  // The rows share one source line, so the streamed text is what tells a failing row from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(meeting::decide(c.snapshot), c.expected) << c.what;
}

TEST(DetectionJson, CompactInFieldOrder) {
  // Compares the dumped text, not parsed values, so a changed key order or added whitespace fails
  // as well.
  EXPECT_EQ((Detection{"zoom", "Zoom", Confidence::High}).to_json().dump(),
            R"({"appId":"zoom","appName":"Zoom","confidence":"high"})");
  EXPECT_EQ((Detection{"tencent-meeting", "腾讯会议", Confidence::Medium}).to_json().dump(),
            R"({"appId":"tencent-meeting","appName":"腾讯会议","confidence":"medium"})");
  EXPECT_EQ(meeting::to_text(Confidence::Low), "low");
}

// One tick: which application the snapshot names (none: nothing) and when.
struct Tick {
  const RunningApp* app;
  std::chrono::milliseconds at;
};

// "S:<id>" for a start, "E" for an end, "-" for nothing, per tick.
std::vector<std::string> run(Detector detector, const std::vector<Tick>& ticks) {
  const auto origin = Detector::Clock::time_point{} + 1h;
  std::vector<std::string> out;
  for (const auto& t : ticks) {
    Snapshot s;
    // The snapshot is new on each tick, so whatever carries over is the detector's own memory.
    if (t.app) s.mic_apps = {*t.app};
    s.mic_active = t.app != nullptr;
    auto event = detector.update(origin + t.at, s);
    if (!event) out.push_back("-");
    else if (auto* started = std::get_if<meeting::MeetingStarted>(&*event))
      out.push_back("S:" + started->detection.app_id);
    else out.push_back("E");
  }
  return out;
}

TEST(DetectorTicks, DebouncesStartAndEnd) {
  const RunningApp* A = &kZoom;
  const RunningApp* B = &kFeishu;
  struct Case {
    const char* what;
    std::uint32_t start_hits;
    std::vector<Tick> ticks;
    std::vector<std::string> events;
  };
  // Cases run with end_after at 10 s, measured from the last detection. With that at 3 s, the
  // empty tick at 12 s is 9 s late and gives "-", while 15 s is 12 s late and gives "E". Exactly
  // 10 s is enough, as 3 s to 13 s shows. A detection of another application moves the mark too: B
  // at 9 s puts the end at 19 s.
  const Case cases[] = {
      {"A, A", 2, {{A, 0s}, {A, 3s}}, {"-", "S:zoom"}},
      {"A, B, B: the latest application starts", 2, {{A, 0s}, {B, 3s}, {B, 6s}}, {"-", "-", "S:feishu"}},
      {"A, nothing, A: the streak restarts", 2, {{A, 0s}, {nullptr, 3s}, {A, 6s}}, {"-", "-", "-"}},
      {"three hits", 3, {{A, 0s}, {A, 3s}, {A, 6s}}, {"-", "-", "S:zoom"}},
      {"one hit starts at once", 1, {{A, 0s}}, {"S:zoom"}},
      {"zero hits too", 0, {{A, 0s}, {nullptr, 3s}}, {"S:zoom", "-"}},
      {"another application keeps the meeting alive",
       2,
       {{A, 0s}, {A, 3s}, {B, 6s}, {B, 9s}, {nullptr, 12s}, {nullptr, 19s}},
       {"-", "S:zoom", "-", "-", "-", "E"}},
      {"ends on the first empty tick 10 s after the last detection",
       2,
       {{A, 0s}, {A, 3s}, {nullptr, 6s}, {nullptr, 9s}, {nullptr, 12s}, {nullptr, 15s}, {nullptr, 18s}},
       {"-", "S:zoom", "-", "-", "-", "E", "-"}},
      {"exactly end_after", 2, {{A, 0s}, {A, 3s}, {nullptr, 13s}}, {"-", "S:zoom", "E"}},
      {"a clock that runs backwards counts as no time",
       2,
       {{A, 0s}, {A, 30s}, {nullptr, 1s}, {nullptr, 40s}},
       {"-", "S:zoom", "-", "E"}},
      {"starts again after an end",
       2,
       {{A, 0s}, {A, 3s}, {nullptr, 20s}, {B, 23s}, {B, 26s}},
       {"-", "S:zoom", "E", "-", "S:feishu"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(Detector(c.start_hits, 10s), c.ticks), c.events) << c.what;
}

TEST(DetectorTicks, StartCarriesTheConfirmingTicksDetection) {
  Detector detector(2, 10s);
  const auto t0 = Detector::Clock::time_point{};
  Snapshot running_only{{}, {kZoom}, {}, true, false};  // medium
  Snapshot on_mic{{kZoom}, {}, {}, true, true};         // high
  // The first of two required hits gives no event, though it already is a detection.
  EXPECT_FALSE(detector.update(t0, running_only));
  // Both ticks name zoom, so the streak holds although the confidence rises from Medium to High;
  // the event must carry the second tick's value.
  auto event = detector.update(t0 + 3s, on_mic);
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<meeting::MeetingStarted>(*event).detection, (Detection{"zoom", "Zoom", Confidence::High}));
  EXPECT_TRUE(detector.active());
}

}  // namespace
