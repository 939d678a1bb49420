// The monitor thread and its reactions, with scripted snapshots, a clock that moves only
// while the monitor pauses, and surroundings that log what detection asked of them.
#include "shell/meeting/commands.hpp"
#include "shell/meeting/monitor.hpp"

#include "ostrel/base/thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

namespace ostrel::app::shell::meeting {
namespace {

using namespace std::chrono_literals;
using audio::RecordingMode;
using ostrel::meeting::AppKind;
using ostrel::meeting::RunningApp;
using ostrel::meeting::Snapshot;

const RunningApp kZoom{"zoom", "Zoom", 4, AppKind::Meeting};
// A browser on the microphone gives only low confidence, so even with automatic start it leads to
// a prompt and not to a recording.
const RunningApp kBrowser{"browser", "Browser", 100, AppKind::Browser};

Snapshot on_mic(const RunningApp& app) {
  Snapshot s;
  s.mic_apps = {app};
  s.mic_active = true;
  return s;
}

// One tick of the script: the snapshot it answers, and what changes in the world just
// before (a recording started or stopped by hand).
struct Tick {
  Snapshot snapshot;
  // This runs while the snapshot source holds the world's mutex. It may change the world's fields
  // directly, but calling a surrounding that takes the mutex would deadlock.
  std::function<void()> before = [] {};
};

// A meeting confirmed on the second tick and over on the fourth empty tick after it.
std::vector<Tick> meeting_of(const RunningApp& app) { return {{on_mic(app)}, {on_mic(app)}, {}, {}, {}, {}}; }

// The test thread and the monitor thread share this state under `mutex`. The surroundings keep a
// pointer to it, so a World must outlive the monitor; the tests declare it before their
// MeetingState, which is destroyed first.
struct World {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Tick> next_script;  // taken by the next monitor thread that starts
  // When this equals `runs_drained`, every script has been used up. Both the fake clock and the
  // wait in `run` rely on comparing the two.
  int runs_started = 0;
  int runs_drained = 0;  // monitors that asked for a snapshot after their script's last one
  std::chrono::milliseconds clock{0};
  std::vector<std::string> log;
  std::vector<std::string> thread_names;
  std::optional<std::string> active;
  bool system_audio = true;
  CommandResult<std::string> start_answer = std::string("auto-1");
  std::vector<recorder::StartArgs> starts;

  // The mutex is not recursive and is not taken here, so the caller must already hold it.
  void note(std::string line) { log.push_back(std::move(line)); }

  Surroundings surroundings() {
    Surroundings s;
    s.effective_catalog = [] { return ostrel::meeting::Catalog::bundled(); };
    s.snapshots = [this](ostrel::meeting::Catalog) -> SnapshotSource {
      std::lock_guard lock(mutex);
      ++runs_started;
      // The exchange leaves `next_script` empty, so a later monitor cannot replay these ticks. The
      // script and its flag are held by shared pointers because the returned function may be
      // copied, and all copies must advance the same script.
      auto script = std::make_shared<std::deque<Tick>>(std::exchange(next_script, {}));
      auto drained = std::make_shared<bool>(false);
      return [this, script, drained] {
        std::lock_guard lock(mutex);
        thread_names.push_back(thread::current_name());
        if (script->empty()) {
          // The monitor asks for another snapshot only after it has handled the last one, so this
          // first request past the end means that all reactions are in the log. The flag makes
          // each monitor count once.
          if (!std::exchange(*drained, true)) ++runs_drained;
          changed.notify_all();
          return Snapshot{};
        }
        auto tick = std::move(script->front());
        script->pop_front();
        tick.before();
        return tick.snapshot;
      };
    };
    s.now = [this] {
      std::lock_guard lock(mutex);
      // The clock starts at zero and moves only through `sleep`, so confirming and ending a
      // meeting do not depend on the speed of the machine.
      return ostrel::meeting::Detector::Clock::time_point{} + clock;
    };
    // Time passes only while a script lasts; after it the monitor idles.
    s.sleep = [this](std::chrono::milliseconds slice) {
      // While a script runs, the pause only moves the clock and returns at once. Afterwards the
      // clock stands still, so the empty snapshots that follow do not bring a meeting to its end.
      std::unique_lock lock(mutex);
      if (runs_drained < runs_started) {
        clock += slice;
        return;
      }
      // The lock is released before the real pause so that the test thread can read the world
      // meanwhile; the pause keeps the idle monitor from spinning.
      lock.unlock();
      std::this_thread::sleep_for(1ms);
    };
    s.active_id = [this] {
      std::lock_guard lock(mutex);
      return active;
    };
    s.system_audio_available = [this] {
      std::lock_guard lock(mutex);
      return system_audio;
    };
    s.default_start_args = [](bool system_audio) {
      recorder::StartArgs args;
      args.mode = system_audio ? RecordingMode::Both : RecordingMode::Mic;
      // The device id serves as a marker: if it reaches `start_recording`, the defaults were
      // passed on and not built anew.
      args.mic_device_id = "stored-mic";
      return args;
    };
    s.start_recording = [this](const recorder::StartArgs& args) {
      std::lock_guard lock(mutex);
      starts.push_back(args);
      note(std::string("start ") + std::string(audio::to_text(args.mode)));
      // As with a real recorder, a successful start makes the recording the active one, and a
      // failed one leaves the active id alone.
      if (start_answer) active = *start_answer;
      return start_answer;
    };
    s.start_if_idle = [this] {
      std::lock_guard lock(mutex);
      note("start if idle");
    };
    s.stop_recording = [this](const std::string& id) {
      std::lock_guard lock(mutex);
      note("stop " + id);
    };
    s.labels = [] { return ostrel::shell::Labels{}; };
    s.emit = [this](const std::string& event, const json::Value& payload) {
      std::lock_guard lock(mutex);
      note(event + " " + payload.dump());
    };
    s.refresh = [this] {
      std::lock_guard lock(mutex);
      note("refresh");
    };
    s.notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex);
      note("notify " + title + " | " + body);
    };
    return s;
  }

  // Starts a monitor with the script and waits until it has taken every snapshot of it
  // and handled what they gave. The monitor keeps running.
  void run(MeetingState& state, const MeetingConfig& config, std::vector<Tick> ticks) {
    int expected = 0;
    {
      std::lock_guard lock(mutex);
      next_script.assign(std::make_move_iterator(ticks.begin()), std::make_move_iterator(ticks.end()));
      // The number is worked out before the monitor starts, because its thread raises
      // `runs_started` itself. The first run waits for 1, the second for 2.
      expected = runs_started + 1;
    }
    // The lock is released by now, since the surroundings that the monitor calls take it
    // themselves.
    start(state, surroundings(), config);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return runs_drained == expected; }))
        << "the monitor did not take the script";
  }

  std::vector<std::string> taken_log() {
    std::lock_guard lock(mutex);
    // Taking the log also empties it, so each check sees only what happened since the one before.
    return std::exchange(log, {});
  }
};

const MeetingConfig kNotify{true, MeetingAction::Notify, RecordingMode::Both, false};
const MeetingConfig kAutoStart{true, MeetingAction::AutoStart, RecordingMode::Both, true};

TEST(MeetingMonitor, PromptsForAConfirmedMeetingAndClearsThePromptAtItsEnd) {
  World world;
  MeetingState state;
  std::vector<Tick> ticks = meeting_of(kZoom);
  // Two ticks on the microphone confirm the meeting, and the single empty one that remains is too
  // short a gap to end it.
  ticks.resize(3);  // the meeting goes on
  world.run(state, kNotify, std::move(ticks));
  EXPECT_TRUE(meeting_is_running(state));
  EXPECT_EQ(world.taken_log(),
            (std::vector<std::string>{
                R"(meeting://detected {"appId":"zoom","appName":"Zoom","confidence":"high"})",
                "refresh",
                "notify Meeting detected | Zoom is using your microphone. Open the tray menu to record it.",
            }));
  ASSERT_TRUE(meeting_pending(state));
  EXPECT_EQ(meeting_pending(state)->to_json().dump(), R"({"appId":"zoom","appName":"Zoom","confidence":"high"})");
  {
    // The monitor is still running and adds its name with every snapshot, so the list may be read
    // only under the lock.
    std::lock_guard lock(world.mutex);
    for (const auto& name : world.thread_names) EXPECT_EQ(name, "meeting-monitor");
  }

  // A fresh monitor reports the meeting in progress again; then its end.
  world.run(state, kNotify, meeting_of(kZoom));
  // The new monitor knows nothing of what the old one reported, so the same meeting is announced
  // afresh. No end was logged for the first monitor, as being replaced is not the end of a
  // meeting.
  EXPECT_EQ(world.taken_log(),
            (std::vector<std::string>{
                R"(meeting://detected {"appId":"zoom","appName":"Zoom","confidence":"high"})",
                "refresh",
                "notify Meeting detected | Zoom is using your microphone. Open the tray menu to record it.",
                "meeting://ended null",
                "refresh",
            }));
  EXPECT_FALSE(meeting_pending(state));
  stop_monitor(state);
  EXPECT_FALSE(meeting_is_running(state));
}

TEST(MeetingMonitor, AutoStartRecordsConfidentMeetingsAndPromptsForTheRest) {
  struct Case {
    // With automatic start, a confident meeting is recorded in the configured mode, or from the
    // microphone alone if system audio is missing. A failed start shows the error's message and
    // leaves no prompt; low confidence always asks first.
    const char* name;
    RunningApp app;
    MeetingConfig config;
    bool system_audio;
    CommandResult<std::string> start_answer;
    std::vector<std::string> after_detected;
    const char* mode_started;  // none: nothing started
    bool prompt;
  } cases[] = {
      {"confident",
       kZoom,
       {true, MeetingAction::AutoStart, RecordingMode::System, false},
       true,
       "auto-1",
       {"start system", "notify Meeting detected | Recording started for Zoom."},
       "system",
       false},
      {"no system audio",
       kZoom,
       {true, MeetingAction::AutoStart, RecordingMode::System, false},
       false,
       "auto-1",
       {"start mic", "notify Meeting detected | Recording started for Zoom."},
       "mic",
       false},
      {"failed start",
       kZoom,
       kAutoStart,
       true,
       std::unexpected(CommandError{"recording.busy", "录音正在启动或停止"}),
       {"start both", "notify Couldn't record | 录音正在启动或停止"},
       "both",
       false},
      {"low confidence",
       kBrowser,
       kAutoStart,
       true,
       "auto-1",
       {"refresh", "notify Meeting detected | Browser is using your microphone. Open the tray menu to record it."},
       nullptr,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.system_audio = c.system_audio;
    world.start_answer = c.start_answer;
    MeetingState state;
    std::vector<Tick> ticks = meeting_of(c.app);
    // The first two ticks are enough to confirm the meeting; its end is not part of these cases.
    ticks.resize(2);
    world.run(state, c.config, std::move(ticks));
    // With the monitor stopped, `starts` can be read below without the lock.
    stop_monitor(state);

    auto log = world.taken_log();
    ASSERT_FALSE(log.empty());
    // A search that may match only at position 0 is a test for the prefix. The rest of the event
    // is left open, as app and confidence differ between the cases.
    EXPECT_EQ(log.front().rfind("meeting://detected ", 0), 0u) << log.front();
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), c.after_detected);
    EXPECT_EQ(meeting_pending(state).has_value(), c.prompt);
    if (c.mode_started) {
      ASSERT_EQ(world.starts.size(), 1u);
      EXPECT_EQ(audio::to_text(world.starts[0].mode), c.mode_started);
      // The stored defaults come along; only the mode is the configuration's.
      EXPECT_EQ(world.starts[0].mic_device_id, "stored-mic");
    } else {
      EXPECT_TRUE(world.starts.empty());
    }
    // The mark is left only by a start that succeeded: the failed case did try a mode, yet has
    // none.
    EXPECT_EQ(state.take_auto_started().has_value(), c.start_answer && c.mode_started);
  }
}

TEST(MeetingMonitor, AMeetingDuringARecordingIsNotReportedButItsEndIs) {
  World world;
  // A recording made by hand is active from the start, so the confirmed meeting causes no event,
  // no notice and no second recording.
  world.active = "by-hand";
  MeetingState state;
  auto ticks = meeting_of(kZoom);
  // Tick 3 is the second empty one, after the confirmation at tick 1 and before the end at tick 5.
  // The prompt set here is for another app, and the end clears it all the same.
  ticks[3].before = [&state] { state.set_pending({"feishu", "飞书会议", ostrel::meeting::Confidence::High}); };
  world.run(state, kAutoStart, std::move(ticks));
  stop_monitor(state);
  // Nothing was started or stopped; the end took the prompt that was pending then.
  EXPECT_EQ(world.taken_log(), (std::vector<std::string>{"meeting://ended null", "refresh"}));
  EXPECT_FALSE(meeting_pending(state));
  EXPECT_TRUE(world.starts.empty());
}

TEST(MeetingMonitor, AMeetingsEndStopsOnlyTheRecordingItsDetectionStarted) {
  auto by_hand = [](World& world, std::optional<std::string> id) {
    return [&world, id] { world.active = id; };  // runs under the world's lock
  };
  struct Case {
    const char* name;
    bool auto_stop;
    // What the user does during the meeting, after the automatic start.
    std::function<std::function<void()>(World&)> meanwhile;
    // Stopping needs both the setting and an active recording that is still the one started
    // automatically. Once the user has stopped it or has another one running, the end of the
    // meeting only clears the prompt.
    std::vector<std::string> at_end;
  } cases[] = {
      {"still recording", true, [](World&) { return [] {}; }, {"meeting://ended null", "refresh", "stop auto-1"}},
      {"auto-stop off", false, [](World&) { return [] {}; }, {"meeting://ended null", "refresh"}},
      {"stopped by hand",
       true,
       [&](World& w) { return by_hand(w, std::nullopt); },
       {"meeting://ended null", "refresh"}},
      {"replaced by hand", true, [&](World& w) { return by_hand(w, "by-hand"); }, {"meeting://ended null", "refresh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    MeetingState state;
    auto ticks = meeting_of(kZoom);
    // The function is called now only to build the action, which runs at tick 3, when "auto-1" has
    // been started and the meeting is not yet over.
    ticks[3].before = c.meanwhile(world);
    world.run(state, {true, MeetingAction::AutoStart, RecordingMode::Both, c.auto_stop}, std::move(ticks));
    stop_monitor(state);
    auto log = world.taken_log();
    // The first three entries are the detection, the start and the notice about it; what follows
    // belongs to the end of the meeting.
    ASSERT_EQ(log.size(), 3 + c.at_end.size());
    EXPECT_EQ(log[1], "start both");
    EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.end()), c.at_end);
    // The end clears the mark whatever it did.
    EXPECT_FALSE(state.take_auto_started());
  }
}

TEST(MeetingMonitor, ARestartClearsThePromptSilentlyAndADisabledConfigurationStopsTheThread) {
  World world;
  MeetingState state;
  std::vector<Tick> ticks = meeting_of(kZoom);
  ticks.resize(2);
  world.run(state, kNotify, std::move(ticks));
  ASSERT_TRUE(meeting_pending(state));
  world.taken_log();

  // An empty script replaces the monitor without showing it a meeting, so only the restart itself
  // can have cleared the prompt.
  world.run(state, kNotify, {});
  EXPECT_FALSE(meeting_pending(state));
  EXPECT_TRUE(meeting_is_running(state));
  start(state, world.surroundings(), {false, MeetingAction::Notify, RecordingMode::Both, false});
  EXPECT_FALSE(meeting_is_running(state));
  // Neither the restart nor the switch-off may log anything: no end is announced and no refresh is
  // asked for.
  EXPECT_TRUE(world.taken_log().empty());
}

TEST(MeetingPrompt, AcceptStartsOnlyWhenIdleAndDismissRefreshes) {
  World world;
  // No monitor runs in this test. The commands are called directly, and the surroundings only log
  // what they are asked to do.
  auto around = world.surroundings();
  const ostrel::meeting::Detection zoom{"zoom", "Zoom", ostrel::meeting::Confidence::Medium};
  MeetingState state;

  meeting_accept(state, around);   // no prompt: nothing at all
  meeting_dismiss(state, around);  // no prompt: tray and widget all the same
  EXPECT_EQ(world.taken_log(), (std::vector<std::string>{"refresh"}));

  state.set_pending(zoom);
  meeting_accept(state, around);
  // The prompt is cleared and the display refreshed before the start is asked for.
  EXPECT_EQ(world.taken_log(), (std::vector<std::string>{"refresh", "start if idle"}));
  EXPECT_FALSE(meeting_pending(state));

  // With a recording already active, accepting still uses up the prompt and refreshes, but asks
  // for no start.
  world.active = "by-hand";
  state.set_pending(zoom);
  meeting_accept(state, around);
  EXPECT_EQ(world.taken_log(), (std::vector<std::string>{"refresh"}));
  EXPECT_FALSE(meeting_pending(state));

  state.set_pending(zoom);
  meeting_dismiss(state, around);
  EXPECT_EQ(world.taken_log(), (std::vector<std::string>{"refresh"}));
  EXPECT_FALSE(meeting_pending(state));
}

}  // namespace
}  // namespace ostrel::app::shell::meeting
