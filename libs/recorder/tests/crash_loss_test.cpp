// How much audio a crash takes: a recording process is killed (SIGKILL) again and
// again, and each time every track holds the audio up to at most 100 ms before the
// kill. What the process had written survives it in the page cache; its header is
// rebuilt from the file's length.
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/wav.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace ostrel::recorder {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CrashLoss, EveryTrackKeepsItsAudioUpTo100MsBeforeAKill) {
  auto server = audio::testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  // a microphone that delivers as it is spoken into
  ASSERT_TRUE(server->add_pipe_source("pipemic", server->dir() / "micfifo"));
  ASSERT_TRUE(server->pactl({"set-default-source", "pipemic"}));
  audio::testing::PipeTone voice(server->dir() / "micfifo");

  // lengths that meet the 2-second header syncs at different points
  for (auto length : {1300ms, 1750ms, 2200ms, 2650ms, 3100ms}) {
    SCOPED_TRACE(std::to_string(length.count()) + " ms");
    testing::Library lib;
    auto out = lib.temp.path / "helper.out";
    auto child = audio::testing::Child::spawn({CRASH_HELPER, (lib.temp.path / "data").string()}, {}, out);
    ASSERT_TRUE(child) << child.error();
    std::string id;
    std::int64_t began = 0;
    for (auto deadline = Clock::now() + 30s; id.size() < 36 && Clock::now() < deadline;) {
      if (child->wait_for(50ms)) break;
      std::ifstream(out) >> id >> began;
    }
    ASSERT_EQ(id.size(), 36u) << "the helper did not start recording";
    ASSERT_GT(began, 0);
    const auto tracks_began = Clock::time_point(Clock::duration(began));
    std::this_thread::sleep_until(tracks_began + length);
    const auto killed_at = Clock::now();
    child->signal(SIGKILL);
    ASSERT_TRUE(child->wait_for(10s).has_value());

    const double recorded_ms = std::chrono::duration<double, std::milli>(killed_at - tracks_began).count();
    for (const char* name : {"mic.wav", "system.wav"}) {
      auto samples = audio::repair_header(lib.root() / id / name, lib.root());
      ASSERT_TRUE(samples) << name << ": " << samples.error().message();
      const double kept_ms = static_cast<double>(*samples) / 16.0;
      EXPECT_LE(recorded_ms - kept_ms, 100.0) << name << ": " << kept_ms << " ms of " << recorded_ms;
      // a monitor's audio is placed when its output plays it, which may be a fragment
      // after it was handed over
      EXPECT_GE(recorded_ms - kept_ms, -100.0) << name << ": " << kept_ms << " ms of " << recorded_ms;
    }
  }
}

}  // namespace
}  // namespace ostrel::recorder
