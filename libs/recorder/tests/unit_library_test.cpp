/*
 * Checks the commands that list, rename, file, reveal, delete and slim down stored recordings.
 * Each test builds a temporary library, runs a command through its context and then looks at the
 * store and the disk separately, since a refused command must leave both untouched. The signed-in
 * user decides which rows a command can see, and a hidden row is reported like a missing one.
 * Commands that delete files must also stay inside the recordings folder, whatever path a row
 * holds.
 */
#include "ostrel/recorder/library.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace ostrel::recorder {
namespace {

using store::RecordingStatus;
using testing::Library;

// A fatal failure leaves only this helper, before `error()` is read on a success; the calling test
// goes on.
void expect_error(const CommandResult<void>& r, const std::string& code, const std::string& message) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST(Library, EachUserSeesOwnerlessRecordingsAndTheirOwn) {
  Library lib;
  // The start times fall from 3'000 to 1'000, so the expected lists also prove that the newest
  // recording comes first.
  auto mine = lib.add(RecordingStatus::Ready, {"mic"}, "", 10, "alice", 3'000);
  auto theirs = lib.add(RecordingStatus::Ready, {"mic"}, "", 10, "bob", 2'000);
  auto nobodys = lib.add(RecordingStatus::Ready, {"mic"}, "", 10, std::nullopt, 1'000);
  auto ids = [&] {
    std::vector<std::string> out;
    auto list = recordings_list(lib.ctx);
    for (const auto& r : *list) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{nobodys});
  lib.user = "alice";
  EXPECT_EQ(ids(), (std::vector<std::string>{mine, nobodys}));
  EXPECT_TRUE(recordings_get(lib.ctx, mine)->has_value());
  // A recording of another user is a success holding nothing, the same answer as for an unknown
  // id.
  EXPECT_FALSE(recordings_get(lib.ctx, theirs)->has_value());
  EXPECT_FALSE(recordings_get(lib.ctx, "no-such-id")->has_value());
}

TEST(Library, RenameTrimsAndCountsCodePoints) {
  Library lib;
  auto id = lib.add(RecordingStatus::Ready, {"mic"}, "");
  // The ideographic space U+3000 is trimmed as well as the ASCII white space.
  ASSERT_TRUE(recordings_rename(lib.ctx, id, " \t周会\u3000\n").has_value());
  EXPECT_EQ(lib.get(id).title, "周会");
  std::string longest;
  // Each character takes three bytes in UTF-8, so this title is 600 bytes long but exactly at the
  // limit of 200 characters. A limit counted in bytes would refuse it.
  for (int i = 0; i < 200; ++i) longest += "录";
  ASSERT_TRUE(recordings_rename(lib.ctx, id, longest).has_value());
  EXPECT_EQ(lib.get(id).title, longest);

  const std::string bad = "标题不能为空且不超过 200 个字符";
  expect_error(recordings_rename(lib.ctx, id, longest + "录"), "recording.bad_title", bad);
  expect_error(recordings_rename(lib.ctx, id, "   "), "recording.bad_title", bad);
  // The title is checked before the row is looked up, so a bad title wins over a missing
  // recording.
  expect_error(recordings_rename(lib.ctx, "missing", ""), "recording.bad_title", bad);
  EXPECT_EQ(lib.get(id).title, longest);
  expect_error(recordings_rename(lib.ctx, "missing", "x"), "store.not_found", "找不到记录:missing");
  auto other = lib.add(RecordingStatus::Ready, {"mic"}, "", 10, "bob");
  expect_error(recordings_rename(lib.ctx, other, "x"), "store.not_found", "找不到记录:" + other);
  EXPECT_EQ(lib.get(other).title, "t");
}

TEST(Library, SetFolderKeepsTextButClearsOnBlank) {
  Library lib;
  auto id = lib.add(RecordingStatus::Ready, {"mic"}, "");
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  } cases[] = {{" a ", " a "}, {"   ", std::nullopt}, {"f1", "f1"}, {std::nullopt, std::nullopt}, {"", std::nullopt}};
  // The cases share one row and their order matters: each of the first two clearings follows a
  // stored folder, so a command that did nothing would be caught. Text that is not blank keeps its
  // outer spaces, unlike a title.
  for (const auto& c : cases) {
    ASSERT_TRUE(recordings_set_folder(lib.ctx, id, c.given).has_value());
    EXPECT_EQ(lib.get(id).folder_id, c.stored);
  }
  expect_error(recordings_set_folder(lib.ctx, "missing", "f"), "store.not_found", "找不到记录:missing");
}

TEST(Library, RevealShowsTheMixedFileOrTheFolder) {
  Library lib;
  auto mixed = lib.add(RecordingStatus::Ready, {"mic"}, "upload.mp3");
  auto bare = lib.add(RecordingStatus::Recording, {}, "");
  EXPECT_EQ(*recordings_reveal_target(lib.ctx, mixed), lib.get(mixed).mixed_path);
  // Without a mixed file there is nothing to select, so the recording's own folder is the target.
  EXPECT_EQ(*recordings_reveal_target(lib.ctx, bare), lib.get(bare).dir);
  auto missing = recordings_reveal_target(lib.ctx, "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "store.not_found");
  EXPECT_EQ(missing.error().message, "录音不存在");
}

TEST(Library, DeleteRemovesFolderAndRowOfFinishedRecordings) {
  Library lib;
  for (auto status : {RecordingStatus::Ready, RecordingStatus::Failed, RecordingStatus::Recovering}) {
    auto id = lib.add(status, {"mic", "system"}, "mixed.wav");
    // A queued upload that refers to the recording must not block its deletion.
    ASSERT_TRUE(lib.ctx.store->enqueue_upload(id, 5).has_value());
    ASSERT_TRUE(recordings_delete(lib.ctx, id).has_value());
    EXPECT_FALSE(lib.exists(id));
    EXPECT_FALSE(std::filesystem::exists(lib.root() / id));
  }
  // A folder that is already gone counts as deleted, otherwise its row could never be removed.
  auto gone = lib.add(RecordingStatus::Ready, {"mic"}, "");
  std::filesystem::remove_all(lib.root() / gone);
  ASSERT_TRUE(recordings_delete(lib.ctx, gone).has_value());
  EXPECT_FALSE(lib.exists(gone));
  expect_error(recordings_delete(lib.ctx, "nope"), "store.not_found", "nope");
}

TEST(Library, DeleteRefusesRecordingsInProgressAndFoldersOutside) {
  Library lib;
  for (auto status : {RecordingStatus::Recording, RecordingStatus::Finalizing}) {
    auto id = lib.add(status, {"mic"}, "");
    expect_error(recordings_delete(lib.ctx, id), "recording.in_progress", "正在录制或收尾,不能删除");
    EXPECT_TRUE(lib.exists(id));
    EXPECT_TRUE(std::filesystem::exists(lib.root() / id / "mic.wav"));
  }

  auto outside = lib.temp.path / "elsewhere";
  testing::write_file(outside / "keep.txt", 3);
  auto linked = lib.add(RecordingStatus::Ready, {}, "");
  std::filesystem::remove_all(lib.root() / linked);
  // The path lies inside the recordings folder by its text but leads outside, so the check has to
  // resolve links before it compares.
  std::filesystem::create_directory_symlink(outside, lib.root() / linked);
  // Its folder becomes the recordings folder itself, which must be refused too: removing it would
  // take every other recording along.
  auto root_itself = lib.add(RecordingStatus::Ready, {}, "");
  {
    // The scope gives the connection back before the commands below use the store.
    auto lease = lib.ctx.store->conn();
    auto stmt = lease->prepare("UPDATE recording SET dir = ?1 WHERE id = ?2");
    stmt->bind(1, lib.root().string()).bind(2, root_itself);
    ASSERT_TRUE(stmt->run().has_value());
  }
  for (const auto& id : {linked, root_itself}) {
    expect_error(recordings_delete(lib.ctx, id), "recording.bad_path", "路径不在录音目录内");
    EXPECT_TRUE(lib.exists(id));
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(lib.root()));
}

TEST(Library, ClearTracksFreesOnlyQualifyingRecordings) {
  Library lib;
  // The only recording that frees space: two tracks of 1'000 bytes each make the 2'000 expected
  // below.
  auto qualifies = lib.add(RecordingStatus::Ready, {"mic", "system"}, "upload.mp3", 1'000);
  auto files_gone = lib.add(RecordingStatus::Ready, {"mic"}, "upload.mp3", 7);
  // With its file gone this recording still loses its track row and is counted, but its 7 bytes
  // are not.
  std::filesystem::remove(lib.root() / files_gone / "mic.wav");
  auto wav_mix = lib.add(RecordingStatus::Ready, {"mic", "system"}, "mixed.wav");
  auto failed = lib.add(RecordingStatus::Failed, {"mic"}, "upload.mp3");
  // The name of the mixed file is compared with case, so this one keeps its tracks.
  auto upper = lib.add(RecordingStatus::Ready, {"mic"}, "UPLOAD.mp3");
  // It has no tracks to clear, so it is left out of the count.
  auto no_tracks = lib.add(RecordingStatus::Ready, {}, "upload.mp3");

  // A track row that points outside the recordings folder never loses its file.
  auto stray = lib.temp.path / "stray.wav";
  testing::write_file(stray, 50);
  auto pointing_out = lib.add(RecordingStatus::Ready, {"mic"}, "upload.mp3", 20);
  {
    auto lease = lib.ctx.store->conn();
    auto stmt = lease->prepare("UPDATE recording_track SET path = ?1 WHERE recording_id = ?2");
    stmt->bind(1, stray.string()).bind(2, pointing_out);
    ASSERT_TRUE(stmt->run().has_value());
  }

  auto cleaned = recordings_clear_tracks(lib.ctx);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().message;
  // The three are `qualifies`, `files_gone` and `pointing_out`. The last adds no bytes, neither
  // the 50 of the stray file nor the 20 of the mic.wav its row no longer names.
  EXPECT_EQ(cleaned->to_json().dump(), R"({"recordings":3,"freedBytes":2000})");
  for (const auto& id : {qualifies, files_gone, pointing_out}) EXPECT_TRUE(lib.get(id).tracks.empty());
  EXPECT_FALSE(std::filesystem::exists(lib.root() / qualifies / "mic.wav"));
  EXPECT_TRUE(std::filesystem::exists(lib.root() / qualifies / "upload.mp3"));
  EXPECT_EQ(lib.get(qualifies).mixed_path, (lib.root() / qualifies / "upload.mp3").string());
  EXPECT_TRUE(std::filesystem::exists(stray));
  for (const auto& id : {wav_mix, failed, upper}) {
    EXPECT_FALSE(lib.get(id).tracks.empty());
    EXPECT_TRUE(std::filesystem::exists(lib.root() / id / "mic.wav"));
  }
  (void)no_tracks;
  // The first run removed the track rows, so a repeat finds nothing left to count.
  EXPECT_EQ(recordings_clear_tracks(lib.ctx)->to_json().dump(), R"({"recordings":0,"freedBytes":0})");
}

}  // namespace
}  // namespace ostrel::recorder
