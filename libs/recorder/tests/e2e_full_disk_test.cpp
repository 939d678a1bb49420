// Recording into a data folder on a small real file system that fills up while the
// recording runs, against a private PulseAudio server.
#include "ostrel/audio/mix.hpp"
#include "ostrel/recorder/control.hpp"
#include "ostrel/store/store.hpp"

#include "events.hpp"
#include "fixture.hpp"
#include "sound_server.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>

namespace ostrel::recorder {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// A tmpfs of its own, unmounted with the test.
class SmallDisk {
 public:
  explicit SmallDisk(const stdfs::path& at) : at_(at) {
    stdfs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m") != 0) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (error_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }

  // Fills the disk up to `left` free bytes; the filler stays, so the disk stays full.
  void fill_leaving(std::uint64_t left) const {
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(at_.c_str(), &fs), 0);
    const std::uint64_t free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
    ASSERT_GE(free, left);
    std::ofstream(at_ / "filler", std::ios::binary) << std::string(free - left, 'x');
  }

 private:
  stdfs::path at_;
  std::string error_;
};

std::uint32_t header_data_size(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  unsigned char h[44] = {};
  in.read(reinterpret_cast<char*>(h), 44);
  return static_cast<std::uint32_t>(h[40] | h[41] << 8 | h[42] << 16 | h[43] << 24);
}

struct Stopped {
  CommandError why;
  CommandResult<store::Recording> outcome;
};

struct Case {
  const char* mode;
  std::uint64_t room;  // free bytes beside the reserve a recording keeps (256 KiB)
  bool mixes;          // the tracks are small enough to be mixed in the reserve given back
};

class SmallDataDisk : public testing::WithSoundServer {
 protected:
  void SetUp() override {
    WithSoundServer::SetUp();
    if (HasFatalFailure()) return;
    if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << disk.error();
    auto opened = store::Store::open(data() / "ostrel.db");
    ASSERT_TRUE(opened.has_value());
    ctx.store = *opened;
    ctx.state = std::make_shared<RecordingState>();
    ctx.data_dir = data();
    ctx.emit = log.sink();
    ctx.hooks.on_stopped_itself = [this](const CommandError& why, const CommandResult<store::Recording>& outcome) {
      stopped.set_value({why, outcome});
    };
    ctx.hooks.schedule_transcode = [this](const std::string&) { finished.set_value(); };
  }
  void TearDown() override {
    if (ctx.state)
      if (auto id = ctx.state->active_id()) (void)stop_recording(ctx, *id);
  }
  stdfs::path data() const { return temp.path / "data"; }

  testing::TempDir temp;
  SmallDisk disk{temp.path / "data"};
  Context ctx;
  testing::EventLog log;
  std::promise<Stopped> stopped;
  std::promise<void> finished;  // the recording became ready and its transcode was asked for
};

class FullDisk : public SmallDataDisk, public ::testing::WithParamInterface<Case> {};

// The recording stops by itself with the disk-full error naming its folder, keeps what
// reached the disk in valid files, and its row leaves "recording" although the disk
// stays full: ready when its one track or the mix fits, else waiting to be saved once
// there is room.
TEST_P(FullDisk, StopsTheRecordingKeepsItsAudioAndFinishesTheRow) {
  const std::string mode = GetParam().mode;
  disk.fill_leaving(256 * 1024 + GetParam().room);
  auto id = start_recording(ctx, *json::read<StartArgs>(json::Value::parse(R"({"mode":")" + mode + R"("})")));
  ASSERT_TRUE(id.has_value()) << id.error().code << " " << id.error().message;
  const auto dir = data() / "recordings" / *id;

  auto future = stopped.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  auto [why, outcome] = future.get();
  EXPECT_EQ(why.code, "audio.disk_full");
  EXPECT_NE(why.message.find(dir.string()), std::string::npos) << why.message;
  EXPECT_FALSE(ctx.state->active_id().has_value());
  EXPECT_EQ(log.states().back(), "idle");
  // the tracks failed, not the sources
  for (const auto& e : log.events())
    if (e.name == "recording://source") {
      EXPECT_EQ(e.payload["type"], "source_silent") << e.payload.dump();
    }

  auto row = ctx.store->get_recording(*id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  std::vector<stdfs::path> tracks;
  tracks = {dir / "mic.wav"};
  if (mode == "both") tracks.push_back(dir / "system.wav");
  if (GetParam().mixes) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().code << " " << outcome.error().message;
    EXPECT_EQ((*row)->status, store::RecordingStatus::Ready);
    EXPECT_EQ((*row)->mixed_path, (mode == "both" ? dir / "mixed.wav" : dir / "mic.wav").string());
    EXPECT_FALSE(stdfs::exists(dir / ".space-reserve"));
  } else {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, "audio.disk_full");
    EXPECT_EQ((*row)->status, store::RecordingStatus::Recovering);
    EXPECT_EQ((*row)->error, why.message);
    EXPECT_FALSE(stdfs::exists(dir / "mixed.wav"));
  }
  std::uint64_t kept = 0;
  for (const auto& track : tracks) {
    const auto size = stdfs::file_size(track);
    ASSERT_GE(size, 44u) << track;
    EXPECT_EQ(header_data_size(track), size - 44) << track;
    kept += size - 44;
  }
  EXPECT_GT(kept, 64u * 1024) << "most of the room was recorded into";
}

// Too little room for even the reserve: the store cannot be written when the tracks
// fill the disk, so the stop cannot finish the row. It is finished from the sealed
// tracks as soon as there is room again, not only by the next start's recovery.
TEST_F(SmallDataDisk, ARowThatCannotBeWrittenIsFinishedOnceThereIsRoom) {
  disk.fill_leaving(96 * 1024);
  auto id = start_recording(ctx, *json::read<StartArgs>(json::Value::parse(R"({"mode":"mic"})")));
  ASSERT_TRUE(id.has_value()) << id.error().code << " " << id.error().message;
  auto future = stopped.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  auto [why, outcome] = future.get();
  EXPECT_EQ(why.code, "audio.disk_full");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "store.db") << outcome.error().message;

  stdfs::remove(data() / "filler");
  ASSERT_EQ(finished.get_future().wait_for(60s), std::future_status::ready);
  auto row = ctx.store->get_recording(*id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->status, store::RecordingStatus::Ready);
  const auto track = data() / "recordings" / *id / "mic.wav";
  EXPECT_EQ((*row)->mixed_path, track.string());
  ASSERT_EQ((*row)->tracks.size(), 1u);
  EXPECT_EQ((*row)->tracks[0].samples * 2 + 44, stdfs::file_size(track));
  EXPECT_GT((*row)->tracks[0].samples, 16'000u);
}

TEST_F(SmallDataDisk, AStartOnAFullDiskSaysSoAndLeavesNothing) {
  disk.fill_leaving(0);
  auto id = start_recording(ctx, *json::read<StartArgs>(json::Value::parse(R"({"mode":"mic"})")));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().code, "audio.disk_full");
  EXPECT_NE(id.error().message.find((data() / "recordings").string()), std::string::npos) << id.error().message;
  EXPECT_TRUE(stdfs::is_empty(data() / "recordings"));
  EXPECT_FALSE(ctx.state->active_id().has_value());
}

INSTANTIATE_TEST_SUITE_P(Modes, FullDisk,
                         ::testing::Values(Case{"mic", 96 * 1024, true}, Case{"both", 96 * 1024, true},
                                           Case{"both", 640 * 1024, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.mode) + (info.param.mixes ? "Finished" : "WaitingForRoom");
                         });

}  // namespace
}  // namespace ostrel::recorder
