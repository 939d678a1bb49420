// Crash recovery end to end: a recording process is killed while it records; the next
// start offers the recording, and saving keeps the audio up to the last sync.
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/recorder/finalize.hpp"
#include "ostrel/recorder/library.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace ostrel::recorder {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Killed {
  std::string id;
  std::int64_t recorded_ms;  // from the start's answer to the kill
};

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = audio::testing::sine_mic_server();
    ASSERT_TRUE(s) << s.error();
    server_.emplace(std::move(*s));
  }

  // Runs the helper until it has recorded for about `length`, then kills it.
  Killed record_and_kill(std::chrono::milliseconds length) {
    auto out = lib.temp.path / "helper.out";
    auto child = audio::testing::Child::spawn({CRASH_HELPER, (lib.temp.path / "data").string()}, {}, out);
    EXPECT_TRUE(child) << child.error();
    std::string id;
    auto deadline = Clock::now() + 30s;
    while (id.size() < 36 && Clock::now() < deadline) {
      if (child->wait_for(50ms)) break;
      std::ifstream(out) >> id;
    }
    EXPECT_EQ(id.size(), 36u) << "the helper did not start recording";
    auto started = Clock::now();
    std::this_thread::sleep_for(length);
    child->signal(SIGKILL);
    auto recorded = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_TRUE(child->wait_for(10s).has_value());
    return {id, recorded};
  }

  testing::Library lib;
  std::optional<audio::testing::PulseServer> server_;
};

TEST_F(Recovery, KilledRecordingIsOfferedAndSavedWithItsAudio) {
  auto killed = record_and_kill(4500ms);
  ASSERT_EQ(lib.get(killed.id).status, store::RecordingStatus::Recording);
  // A crash during an earlier finalize could have left a half-written mix behind.
  testing::write_file(lib.root() / killed.id / "mixed.wav", 10);

  mark_unfinished_for_recovery(*lib.ctx.store, lib.root());
  auto offered = recordings_list_recovering(lib.ctx);
  ASSERT_TRUE(offered.has_value());
  ASSERT_EQ(offered->size(), 1u);
  EXPECT_EQ(offered->front().id, killed.id);
  EXPECT_EQ(offered->front().error, "应用上次异常退出,录音未正常结束");

  std::vector<std::string> transcoded;
  lib.ctx.hooks.schedule_transcode = [&](const std::string& id) { transcoded.push_back(id); };
  auto saved = recordings_recover(lib.ctx, killed.id, true);
  ASSERT_TRUE(saved.has_value()) << saved.error().code << " " << saved.error().message;
  ASSERT_TRUE(saved->has_value());
  const auto& r = **saved;
  EXPECT_EQ(r.status, store::RecordingStatus::Ready);
  ASSERT_EQ(r.tracks.size(), 2u);
  // Track files are synced every 2 s, so every track keeps its audio up to at most
  // 2 s before the kill.
  for (const auto& track : r.tracks) {
    EXPECT_GE(static_cast<std::int64_t>(track.samples * 1000 / 16000), killed.recorded_ms - 2'000 - 500)
        << track.source << " after " << killed.recorded_ms << " ms";
  }
  EXPECT_EQ(r.mixed_path, (lib.root() / killed.id / "mixed.wav").string());
  EXPECT_EQ(std::filesystem::file_size(*r.mixed_path), 44 + 2 * std::max(r.tracks[0].samples, r.tracks[1].samples));
  EXPECT_EQ(transcoded, std::vector<std::string>{killed.id});
  EXPECT_TRUE(recordings_list_recovering(lib.ctx)->empty());
}

TEST_F(Recovery, DiscardRemovesFolderAndRow) {
  auto killed = record_and_kill(1s);
  mark_unfinished_for_recovery(*lib.ctx.store, lib.root());
  auto discarded = recordings_recover(lib.ctx, killed.id, false);
  ASSERT_TRUE(discarded.has_value()) << discarded.error().message;
  EXPECT_FALSE(discarded->has_value());
  EXPECT_FALSE(std::filesystem::exists(lib.root() / killed.id));
  EXPECT_FALSE(lib.exists(killed.id));
}

}  // namespace
}  // namespace ostrel::recorder
