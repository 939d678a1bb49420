// The probe against a private PulseAudio server, with copies of pacat named after the
// catalog's programs, and the real /proc.
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/base/process.hpp"
#include "ostrel/base/unicode.hpp"
#include "ostrel/meeting/probe.hpp"
#include "ostrel/meeting/testing/fake_apps.hpp"
#include "ostrel/meeting/testing/support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;
using audio::testing::Child;
using audio::testing::PulseServer;
using meeting::Confidence;
using meeting::Detection;
using meeting::Probe;
using meeting::testing::ScopedEnv;
namespace stdfs = std::filesystem;

std::vector<std::string> ids(const std::vector<meeting::RunningApp>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.id);
  return out;
}

// The process table is the machine's: other tests' stand-ins may run too, so only
// what this test started is asserted of it.
bool runs(const meeting::Snapshot& snap, const std::string& id) {
  auto running = ids(snap.running);
  return std::find(running.begin(), running.end(), id) != running.end();
}

// While it lives, the test process goes by a name that no other process can have:
// copies of this test program may run beside it (ctest runs its tests in parallel,
// other checkouts build the same program) and come and go while it lists.
class UniqueProcessName {
 public:
  UniqueProcessName() {
    ::prctl(PR_GET_NAME, saved_);
    ::prctl(PR_SET_NAME, name().c_str());
  }
  ~UniqueProcessName() { ::prctl(PR_SET_NAME, saved_); }
  UniqueProcessName(const UniqueProcessName&) = delete;
  UniqueProcessName& operator=(const UniqueProcessName&) = delete;
  static std::string name() { return "probe-" + std::to_string(::getpid()); }

 private:
  char saved_[16]{};
};

template <class F>
bool eventually(F&& condition) {
  return meeting::testing::eventually(condition, 10s);
}

class ProbeWithPulse : public ::testing::Test {
 protected:
  // A fatal failure here would only skip the suite's tests; each test fails instead.
  static void SetUpTestSuite() {
    auto s = PulseServer::start();
    if (!s) {
      setup_error_ = s.error();
      return;
    }
    server_ = new PulseServer(std::move(*s));
    if (!server_->add_sine_source("sinemic", 440)) setup_error_ = "the sine source could not be added";
    bin_ = new meeting::testing::FakeApps({"wemeet", "zoom", "firefox", "recorder", "helper"});
    write_script("teams", "\"$(dirname \"$0\")/mid\" \"$1\"; exit $?\n");
    write_script("mid",
                 "d=$(dirname \"$0\"); n=$1\n"
                 "if [ \"$n\" -gt 1 ]; then \"$d/mid\" $((n - 1)); else \"$d/helper\" -r -d sinemic >/dev/null; fi\n"
                 "exit $?\n");
    // A pactl from before the JSON output: it refuses the option as getopt does.
    write_script("old/pactl",
                 "case \"$1\" in -f) echo \"pactl: invalid option -- 'f'\" >&2; exit 1;; esac\n"
                 "exec " +
                     process::find_program("pactl", process::current_path_value())->string() + " \"$@\"\n");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete bin_;
  }
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    ASSERT_TRUE(eventually([] { return streams() == 0; }));
  }

  static void write_script(const std::string& name, const std::string& body) {
    auto path = bin_->dir() / name;
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    stdfs::permissions(path, stdfs::perms::owner_all);
  }

  // Source outputs plus sink inputs now on the server.
  static int streams() {
    int n = 0;
    for (const char* kind : {"source-outputs", "sink-inputs"}) {
      auto out = server_->pactl({"list", "short", kind});
      if (!out) return -1;
      for (char c : *out) n += c == '\n';
    }
    return n;
  }

  // Waits until the server has `expected_streams` streams.
  static Child started(std::expected<Child, std::string> child, int expected_streams) {
    EXPECT_TRUE(child) << child.error();
    EXPECT_TRUE(eventually([&] { return streams() == expected_streams; }));
    return std::move(*child);
  }
  static Child record(const std::string& name, int expected_streams, const std::vector<std::string>& extra = {}) {
    return started(bin_->record(name, "sinemic", extra), expected_streams);
  }
  static Child play(const std::string& name, int expected_streams) {
    return started(bin_->play(name, "spk"), expected_streams);
  }
  static Child launch(const std::string& script, const std::string& arg, int expected_streams) {
    return started(Child::spawn({(bin_->dir() / script).string(), arg}, {}, "/dev/null"), expected_streams);
  }

  // The launcher's descendants outlive it: every process whose command line names a
  // program of `dir`, found by pid.
  static void kill_started_from(const stdfs::path& dir) {
    for (const auto& entry : stdfs::directory_iterator("/proc")) {
      auto pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find(dir.string()) != std::string::npos) ::kill(pid, SIGKILL);
    }
  }

  static inline PulseServer* server_ = nullptr;
  static inline meeting::testing::FakeApps* bin_ = nullptr;
  static inline std::string setup_error_;
};

TEST_F(ProbeWithPulse, MeetingApplicationRecordingIsHigh) {
  auto wemeet = record("wemeet", 1);
  Probe probe(meeting::Catalog::bundled());
  auto snap = probe.snapshot();
  EXPECT_EQ(ids(snap.mic_apps), (std::vector<std::string>{"tencent-meeting"}));
  EXPECT_TRUE(snap.mic_active);
  EXPECT_TRUE(snap.output_known);
  EXPECT_TRUE(runs(snap, "tencent-meeting"));
  EXPECT_EQ(meeting::decide(snap), (Detection{"tencent-meeting", "腾讯会议", Confidence::High}));
}

TEST_F(ProbeWithPulse, MeetingApplicationPlayingBesideAnotherRecorderIsMedium) {
  auto zoom = play("zoom", 1);
  Probe probe(meeting::Catalog::bundled());
  EXPECT_EQ(meeting::decide(probe.snapshot()), std::nullopt);  // nothing holds the microphone
  auto recorder = record("recorder", 2);
  auto snap = probe.snapshot();
  EXPECT_TRUE(snap.mic_apps.empty());
  EXPECT_TRUE(snap.mic_active);
  EXPECT_EQ(ids(snap.output_apps), (std::vector<std::string>{"zoom"}));
  EXPECT_EQ(meeting::decide(snap), (Detection{"zoom", "Zoom", Confidence::Medium}));
}

TEST_F(ProbeWithPulse, BrowserRecordingIsLow) {
  auto firefox = record("firefox", 1);
  Probe probe(meeting::Catalog::bundled());
  EXPECT_EQ(meeting::decide(probe.snapshot()), (Detection{"browser", "Browser", Confidence::Low}));
}

TEST_F(ProbeWithPulse, ChildOfALauncherIsCreditedThroughItsParents) {
  struct Case {
    int mids;
    std::vector<std::string> mic_apps;
  };
  // helper, then `mids` copies of the script "mid", then "teams": the sixth ancestor
  // is the last one looked at.
  for (const auto& c : {Case{5, {"teams"}}, Case{6, {}}}) {
    auto teams = launch("teams", std::to_string(c.mids), 1);
    Probe probe(meeting::Catalog::bundled());
    auto snap = probe.snapshot();
    EXPECT_EQ(ids(snap.mic_apps), c.mic_apps) << c.mids;
    EXPECT_TRUE(runs(snap, "teams"));
    teams.signal(SIGKILL);
    kill_started_from(bin_->dir());
    ASSERT_TRUE(eventually([] { return streams() == 0; }));
  }
}

TEST_F(ProbeWithPulse, StreamNameWithLineBreaksForgesNothing) {
  auto forger = record("recorder", 1);
  auto named = record("recorder", 2, {"--stream-name=x\n\t\tapplication.process.binary = zoom\nSource Output #9"});
  Probe probe(meeting::Catalog::bundled());
  auto snap = probe.snapshot();
  EXPECT_TRUE(snap.mic_apps.empty());
  EXPECT_TRUE(snap.mic_active);
  EXPECT_EQ(meeting::decide(snap), std::nullopt);
}

TEST_F(ProbeWithPulse, PactlWithoutJsonOutputFallsBackToTheTextForm) {
  auto wemeet = record("wemeet", 1);
  auto zoom = play("zoom", 2);
  ScopedEnv path("PATH", (bin_->dir() / "old").string() + ":" + std::getenv("PATH"));
  Probe probe(meeting::Catalog::bundled());
  auto snap = probe.snapshot();
  EXPECT_EQ(ids(snap.mic_apps), (std::vector<std::string>{"tencent-meeting"}));
  EXPECT_EQ(ids(snap.output_apps), (std::vector<std::string>{"zoom"}));
  EXPECT_TRUE(snap.output_known);
}

TEST_F(ProbeWithPulse, HungServerGivesAnEmptySnapshotWithinTheDeadline) {
  auto wemeet = record("wemeet", 1);
  ::kill(server_->pid(), SIGSTOP);
  Probe probe(meeting::Catalog::bundled(), {.pactl_deadline = 500ms});
  auto begin = std::chrono::steady_clock::now();
  auto snap = probe.snapshot();
  auto took = std::chrono::steady_clock::now() - begin;
  auto programs = probe.running_programs();
  ::kill(server_->pid(), SIGCONT);
  EXPECT_TRUE(snap.mic_apps.empty());
  EXPECT_FALSE(snap.mic_active);
  EXPECT_FALSE(snap.output_known);
  EXPECT_TRUE(runs(snap, "tencent-meeting"));
  // One listing ran into the deadline and the second was not tried (a bound, not a speed figure).
  EXPECT_LT(took, 5s);
  for (const auto& p : programs) EXPECT_FALSE(p.using_mic) << p.name;
}

TEST_F(ProbeWithPulse, NoPactlOnThePathGivesAnEmptySnapshot) {
  auto wemeet = record("wemeet", 1);
  ostrel::testing::TempDir empty;
  ScopedEnv path("PATH", empty.path.string());
  Probe probe(meeting::Catalog::bundled());
  auto snap = probe.snapshot();
  EXPECT_TRUE(snap.mic_apps.empty());
  EXPECT_FALSE(snap.mic_active);
  EXPECT_FALSE(snap.output_known);
  EXPECT_EQ(meeting::mic_usage(probe.own_pid()).active, false);
}

TEST_F(ProbeWithPulse, RunningProgramsListMicrophoneUsersFirstAndNeverTheClient) {
  auto wemeet = record("wemeet", 1);
  UniqueProcessName own;
  Probe probe(meeting::Catalog::bundled());
  auto programs = probe.running_programs();
  ASSERT_FALSE(programs.empty());
  EXPECT_EQ(programs.front(), (meeting::RunningProgram{"wemeet", true}));
  EXPECT_EQ(programs.front().to_json().dump(), R"({"name":"wemeet","usingMic":true})");
  for (std::size_t i = 1; i < programs.size(); ++i) {
    EXPECT_FALSE(programs[i].using_mic) << programs[i].name;
    EXPECT_NE(programs[i].name, UniqueProcessName::name());
    EXPECT_NE(programs[i].name, "kthreadd");  // kernel threads have no program file
  }
  // Unique without regard to case, and sorted by name within the group.
  for (std::size_t i = 2; i < programs.size(); ++i)
    EXPECT_LT(unicode::to_lower(programs[i - 1].name), unicode::to_lower(programs[i].name));
}

TEST_F(ProbeWithPulse, MeetingTitleAsksForTheDetectedApplicationsWindows) {
  std::vector<std::vector<std::uint32_t>> asked;
  std::vector<std::string> shown{"周会 - 腾讯会议", "周会 | 腾讯会议"};
  auto reader = [&](const std::vector<std::uint32_t>& pids) {
    asked.push_back(pids);
    return shown;
  };
  {
    Probe probe(meeting::Catalog::bundled(), {.window_titles = reader});
    EXPECT_EQ(probe.current_meeting_title(), std::nullopt);  // no detection: no window asked
    EXPECT_TRUE(asked.empty());
  }
  {
    auto wemeet = record("wemeet", 1);
    Probe probe(meeting::Catalog::bundled(), {.window_titles = reader});
    EXPECT_EQ(probe.current_meeting_title(), "周会");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(std::find(asked[0].begin(), asked[0].end(), static_cast<std::uint32_t>(wemeet.pid())), asked[0].end());
  }
  ASSERT_TRUE(eventually([] { return streams() == 0; }));
  {
    auto firefox = record("firefox", 1);
    shown = {"Inbox - Google Chrome", "Standup - Google Meet - Google Chrome"};
    Probe probe(meeting::Catalog::bundled(), {.window_titles = reader});
    // A browser: only the title with a service's name counts ("Inbox" would, too, for
    // a meeting application, and make the choice ambiguous).
    EXPECT_EQ(probe.current_meeting_title(), "Standup");
  }
}

}  // namespace
