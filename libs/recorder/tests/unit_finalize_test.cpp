/*
 * Checks how interrupted recordings are repaired, saved or discarded, and what finalizing leaves
 * behind when it fails. Each test places rows and raw track files in its own temporary library,
 * calls the recorder function, then compares the result with both the store row and the files on
 * disk. Status drives the flow: start-up moves unfinished rows to Recovering, and recovery accepts
 * only those and makes them Ready, Failed or deletes them. Track files carry no usable header, so
 * the expected lengths follow from file sizes alone.
 */
#include "ostrel/recorder/finalize.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace ostrel::recorder {
namespace {

using store::RecordingStatus;
using testing::Library;

// A track file as a crash leaves it: a stale header and `samples` samples after it.
void crashed_track(const std::filesystem::path& path, std::uint64_t samples, std::size_t extra_bytes = 0) {
  // 44 bytes stand for the header and each sample takes two, so 7 samples and 1 extra byte give 44
  // + 14 + 1 = 59 bytes. An odd extra byte is a sample cut in half.
  testing::write_file(path, 44 + 2 * samples + extra_bytes);
}

struct Recover : Library {
  // A recovering recording whose folder holds the given track files.
  std::string recovering(const std::vector<std::pair<std::string, std::uint64_t>>& tracks,
                         const std::optional<std::string>& owner = std::nullopt) {
    // The row is finished without tracks and the files are written afterwards, so recovery has to
    // find them in the folder instead of reading them from the store.
    auto id = add(RecordingStatus::Recovering, {}, "", 0, owner);
    for (const auto& [name, samples] : tracks) crashed_track(root() / id / (name + ".wav"), samples);
    return id;
  }
};

// At 16000 samples a second, 480'000 samples last 30'000 ms and 320'000 last 20'000 ms; the longer
// one counts, not the sum. 15 samples are 0.94 ms, which rounds down to 0 and is still saved. A
// single track serves as the mixed file itself, while two are mixed into mixed.wav.
TEST(Recovery, SavedDurationComesFromTheLongestRepairedTrack) {
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> tracks;
    std::uint64_t duration_ms;
    const char* mixed;
  } cases[] = {
      {{{"mic", 480'000}}, 30'000, "mic.wav"},
      {{{"mic", 480'000}, {"system", 320'000}}, 30'000, "mixed.wav"},
      {{{"system", 15}}, 0, "system.wav"},
  };
  for (const auto& c : cases) {
    Recover lib;
    auto id = lib.recovering(c.tracks);
    // The fixture already stored an end time of 1'010, so only an end time set anew by the
    // recovery can reach this bound.
    auto before = now_ms();
    auto saved = recordings_recover(lib.ctx, id, true);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    const auto& r = **saved;
    EXPECT_EQ(r.status, RecordingStatus::Ready);
    EXPECT_EQ(r.duration_ms, c.duration_ms);
    EXPECT_EQ(r.tracks.size(), c.tracks.size());
    EXPECT_EQ(r.mixed_path, (lib.root() / id / c.mixed).string());
    EXPECT_EQ(r.size_bytes, std::filesystem::file_size(*r.mixed_path));
    EXPECT_GE(*r.ended_at, before);
    EXPECT_FALSE(r.error.has_value());
  }
}

TEST(Recovery, RepairCountsWholeSamplesAndTinyFilesAsEmptyTracks) {
  testing::TempDir root;
  auto dir = root.path / "r1";
  // 59 bytes on disk: the half sample at the end is cut off, leaving 58.
  crashed_track(dir / "mic.wav", 7, 1);
  // Shorter than a header, so the repair grows it to a bare 44-byte header with no samples.
  testing::write_file(dir / "system.wav", 20);
  auto rows = repair_tracks(dir, root.path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].source, "mic");
  EXPECT_EQ(rows[0].samples, 7u);
  EXPECT_EQ(rows[0].sample_rate, 16000u);
  EXPECT_EQ(rows[1].samples, 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "mic.wav"), 44u + 14u);
  EXPECT_EQ(std::filesystem::file_size(dir / "system.wav"), 44u);
  // A folder that does not exist gives no rows and no error.
  EXPECT_TRUE(repair_tracks(root.path / "missing", root.path).empty());
  // Files outside the recordings folder are never rewritten.
  testing::TempDir elsewhere;
  crashed_track(elsewhere.path / "mic.wav", 3, 1);
  EXPECT_TRUE(repair_tracks(elsewhere.path, root.path).empty());
  EXPECT_EQ(std::filesystem::file_size(elsewhere.path / "mic.wav"), 44u + 7u);
}

TEST(Recovery, StartUpMarksOnlyUnfinishedRecordings) {
  Recover lib;
  auto recording = lib.add(RecordingStatus::Recording, {}, "", 0, "alice");
  auto finalizing = lib.add(RecordingStatus::Finalizing, {}, "");
  auto ready = lib.add(RecordingStatus::Ready, {"mic"}, "");
  auto failed = lib.add(RecordingStatus::Failed, {}, "");
  // 44 + 200 + 1 = 245 bytes. The start-up pass repairs the file as well as marking the row, so
  // 244 remain.
  crashed_track(lib.root() / recording / "mic.wav", 100, 1);
  mark_unfinished_for_recovery(*lib.ctx.store, lib.root());
  for (const auto& id : {recording, finalizing}) {
    EXPECT_EQ(lib.get(id).status, RecordingStatus::Recovering);
    EXPECT_EQ(lib.get(id).error, "应用上次异常退出,录音未正常结束");
  }
  EXPECT_EQ(std::filesystem::file_size(lib.root() / recording / "mic.wav"), 244u);
  EXPECT_EQ(lib.get(ready).status, RecordingStatus::Ready);
  EXPECT_EQ(lib.get(failed).status, RecordingStatus::Failed);
  // Only the owner-less one is offered while nobody is signed in.
  auto offered = recordings_list_recovering(lib.ctx);
  ASSERT_EQ(offered->size(), 1u);
  EXPECT_EQ(offered->front().id, finalizing);
}

TEST(Recovery, RefusesWhatIsNotRecoverable) {
  Recover lib;
  auto ready = lib.add(RecordingStatus::Ready, {"mic"}, "");
  // Nobody is signed in, so bob's recording must be answered exactly like an unknown id.
  auto theirs = lib.recovering({{"mic", 10}}, "bob");
  for (const auto& id : {std::string("nope"), theirs}) {
    auto r = recordings_recover(lib.ctx, id, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "store.not_found");
    EXPECT_EQ(r.error().message, id);
  }
  // Passing false asks for a discard. The status is checked before anything is deleted, so the
  // audio of a Ready recording survives.
  auto not_recovering = recordings_recover(lib.ctx, ready, false);
  ASSERT_FALSE(not_recovering.has_value());
  EXPECT_EQ(not_recovering.error().code, "recording.not_recovering");
  EXPECT_TRUE(std::filesystem::exists(lib.root() / ready / "mic.wav"));

  auto empty = lib.recovering({});
  auto nothing = recordings_recover(lib.ctx, empty, true);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().code, "recording.nothing_to_recover");
  EXPECT_EQ(nothing.error().message, "没有找到可恢复的录音文件");
  EXPECT_EQ(lib.get(empty).status, RecordingStatus::Failed);
  EXPECT_EQ(lib.get(empty).error, "没有找到可恢复的录音文件");
  // The failed attempt has moved the row to Failed, so a second one is refused for its status and
  // does not search the folder again.
  EXPECT_EQ(recordings_recover(lib.ctx, empty, true).error().code, "recording.not_recovering");
}

TEST(Recovery, DiscardOfAVanishedFolderStillDeletesTheRow) {
  Recover lib;
  auto id = lib.recovering({{"mic", 10}});
  std::filesystem::remove_all(lib.root() / id);
  auto r = recordings_recover(lib.ctx, id, false);
  ASSERT_TRUE(r.has_value());
  // A discard succeeds with an empty optional, where a save returns the recording.
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(lib.exists(id));
}

TEST(Finalize, FailureKeepsRecordedAudioRecoverable) {
  Recover lib;
  // No track at all: nothing to keep, the recording fails.
  auto empty = lib.add(RecordingStatus::Recording, {}, "");
  auto r = finalize(*lib.ctx.store, empty, lib.root() / empty, {}, 0, lib.root());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "audio.invalid_state");
  EXPECT_EQ(r.error().message, "状态不允许该操作:没有可混音的分轨");
  EXPECT_EQ(lib.get(empty).status, RecordingStatus::Failed);
  EXPECT_EQ(lib.get(empty).error, r.error().message);

  // Tracks with samples whose mixdown fails: the audio stays offered for recovery.
  auto id = lib.add(RecordingStatus::Recording, {}, "");
  auto dir = lib.root() / id;
  crashed_track(dir / "mic.wav", 1'000);
  // The repair gives mic.wav a proper header and a true row, so the missing system.wav is what
  // makes the mixdown fail.
  auto rows = repair_tracks(dir, lib.root());
  rows.push_back({"system", (dir / "system.wav").string(), 16000, 1'000});  // never written
  auto failed = finalize(*lib.ctx.store, id, dir, rows, 62, lib.root());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(lib.get(id).status, RecordingStatus::Recovering);
  EXPECT_EQ(lib.get(id).error, failed.error().message);
  EXPECT_TRUE(std::filesystem::exists(dir / "mic.wav"));

  // The same rows could not be mixed above, yet the error reported here is the missing store row.
  auto missing = finalize(*lib.ctx.store, "no-row", dir, rows, 1, lib.root());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "store.not_found");
}

}  // namespace
}  // namespace ostrel::recorder
