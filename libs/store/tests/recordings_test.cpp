/*
 * Checks how the store keeps recordings and their tracks, from insertion through finishing to the
 * lists that read them back. A recording starts without tracks; finish_recording then sets its
 * end, file and tracks together and makes it ready, and set_status can move it to another state.
 * Reads are filtered by owner, by status or by the name of the mixed file, and the tests compare
 * order as well as content. The later tests cover the JSON form, missing and refused rows, unknown
 * status texts and the claiming of ownerless recordings.
 */
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace ostrel::store {
namespace {

using testing::TempDir;

struct RecordingsTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<Store> store = *Store::open(dir.path / "ostrel.db");

  // Title and directory are derived from the id, so expected values can be written down without
  // reading the row. A failed assertion here leaves this helper but not the calling test.
  void insert(const std::string& id, std::int64_t started_at, const Owner& owner) {
    ASSERT_TRUE(store->insert_recording_for({id, "title " + id, "both", started_at, "/rec/" + id}, owner));
  }
  static std::vector<std::string> ids(const StoreResult<std::vector<Recording>>& list) {
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::string> out;
    for (const auto& r : *list) out.push_back(r.id);
    return out;
  }
};

// A recording without an owner is visible to everybody, an owned one to its owner alone. A caller
// without a user sees just the ownerless ones.
TEST_F(RecordingsTest, VisibilityPerOwner) {
  insert("none", 1, std::nullopt);
  insert("a", 2, "A");
  insert("b", 3, "B");
  struct Case {
    Owner user;
    std::vector<std::string> visible;  // newest start first
  };
  const Case cases[] = {
      {std::nullopt, {"none"}},
      {"A", {"a", "none"}},
      {"B", {"b", "none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("<nobody>"));
    EXPECT_EQ(ids(store->list_recordings_for(c.user)), c.visible);
    for (const char* id : {"none", "a", "b"}) {
      bool expected = std::ranges::find(c.visible, id) != c.visible.end();
      auto got = store->get_recording_for(id, c.user);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->has_value(), expected) << id;
      // The two reads report a hidden recording differently: get_recording_for succeeds with an
      // empty optional, while ensure_recording_visible turns the same case into a not-found error
      // naming the id.
      auto ensured = store->ensure_recording_visible(id, c.user);
      EXPECT_EQ(ensured.has_value(), expected) << id;
      if (!expected) {
        EXPECT_EQ(ensured.error().message(), std::string("找不到记录:") + id);
      }
    }
  }
  EXPECT_EQ(ids(store->list_recordings()), (std::vector<std::string>{"b", "a", "none"}));
}

TEST_F(RecordingsTest, UnfinishedAndRecoveringLists) {
  insert("r1", 30, "A");
  insert("r2", 10, "B");
  insert("r3", 20, std::nullopt);
  insert("r4", 5, std::nullopt);
  ASSERT_TRUE(store->set_status("r2", RecordingStatus::Finalizing, std::nullopt));
  ASSERT_TRUE(store->set_status("r3", RecordingStatus::Recovering, "crashed"));
  ASSERT_TRUE(store->set_status("r4", RecordingStatus::Recovering, std::nullopt));
  // Unfinished means still recording (r1) or finalizing (r2), whoever owns it; recovering ones
  // have their own list, which does respect the owner. Both lists run oldest start first, so 10
  // comes before 30, and 5 before 20.
  EXPECT_EQ(ids(store->list_unfinished()), (std::vector<std::string>{"r2", "r1"}));
  EXPECT_EQ(ids(store->list_recovering_for("A")), (std::vector<std::string>{"r4", "r3"}));
  EXPECT_EQ(store->set_status("missing", RecordingStatus::Failed, "x").error().kind, StoreError::Kind::NotFound);
}

TEST_F(RecordingsTest, FinishReplacesTracksInOneTransaction) {
  insert("r", 1, std::nullopt);
  FinishRecording two{100,
                      99,
                      "/rec/r/mixed.wav",
                      1234,
                      {{"system", "/rec/r/system.wav", 16000, 5}, {"mic", "/rec/r/mic.wav", 16000, 7}}};
  ASSERT_TRUE(store->finish_recording("r", two));
  auto r = **store->get_recording("r");
  EXPECT_EQ(r.status, RecordingStatus::Ready);
  ASSERT_EQ(r.tracks.size(), 2u);
  EXPECT_EQ(r.tracks[0].source, "mic");  // ordered by source

  // Finishing again replaces the earlier result instead of adding to it: the system track goes
  // away, and the missing mixed path clears the stored one.
  FinishRecording one{200, 150, std::nullopt, 0, {{"mic", "/rec/r/mic.wav", 16000, 9}}};
  ASSERT_TRUE(store->finish_recording("r", one));
  r = **store->get_recording("r");
  EXPECT_EQ(r.tracks, one.tracks);
  EXPECT_FALSE(r.mixed_path);

  // A duplicate source fails the insert and rolls back the whole finish.
  FinishRecording dup{300, 1, "/x", 1, {{"mic", "/a", 16000, 1}, {"mic", "/b", 16000, 1}}};
  auto failed = store->finish_recording("r", dup);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Db);
  r = **store->get_recording("r");
  // The end time is still 200 and not 300, so the recording row was rolled back along with the
  // tracks.
  EXPECT_EQ(r.ended_at, 200);
  EXPECT_EQ(r.tracks, one.tracks);

  auto missing = store->finish_recording("nope", one);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), "NotFound(nope)");
  // Tracks stored for an unknown recording would not show up in a read of recordings, so the table
  // is counted directly.
  auto lease = store->conn();
  auto count = lease->prepare("SELECT count(*) FROM recording_track WHERE recording_id = 'nope'");
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->int64(0), 0);
}

// Lists read every recording's tracks in one statement: each list gets exactly its own
// recordings' tracks, ordered by source (stored here system first), and none of
// another recording's.
TEST_F(RecordingsTest, ListsCarryEachRecordingsOwnTracks) {
  insert("both", 3, std::nullopt);
  insert("mic-only", 2, "A");
  insert("none", 1, std::nullopt);
  ASSERT_TRUE(store->finish_recording(
      "both", {10,
               1,
               "/rec/both/mixed.wav",
               1,
               {{"system", "/rec/both/system.wav", 16000, 2}, {"mic", "/rec/both/mic.wav", 48000, 3}}}));
  ASSERT_TRUE(store->finish_recording("mic-only", {10, 1, "/rec/m/mic.wav", 1, {{"mic", "/rec/m/mic.wav", 16000, 4}}}));
  auto sources = [](const Recording& r) {
    std::vector<std::string> out;
    for (const auto& t : r.tracks) out.push_back(t.source + ":" + t.path);
    return out;
  };
  using Tracks = std::vector<std::vector<std::string>>;
  auto tracks_of = [&](const StoreResult<std::vector<Recording>>& list) {
    Tracks out;
    for (const auto& r : *list) out.push_back(sources(r));
    return out;
  };
  // What a caller without a user gets: "both" with its two tracks sorted by source, then "none"
  // with an empty list. An entry without tracks must keep its place in the list.
  const Tracks nobody{{"mic:/rec/both/mic.wav", "system:/rec/both/system.wav"}, {}};
  EXPECT_EQ(tracks_of(store->list_recordings_for(std::nullopt)), nobody);
  EXPECT_EQ(tracks_of(store->list_recordings_for("A")), (Tracks{nobody[0], {"mic:/rec/m/mic.wav"}, {}}));
  EXPECT_EQ(tracks_of(store->list_recordings()), (Tracks{nobody[0], {"mic:/rec/m/mic.wav"}, {}}));
  EXPECT_EQ((**store->get_recording("both")).tracks, (*store->list_recordings())[0].tracks);
  // A list picked by status finds its tracks by its own filter.
  ASSERT_TRUE(store->set_status("both", RecordingStatus::Recovering, std::nullopt));
  ASSERT_TRUE(store->set_status("mic-only", RecordingStatus::Recovering, std::nullopt));
  // Recovering lists run oldest start first, so for A the order is the reverse of the library
  // list: mic-only (2) before both (3).
  EXPECT_EQ(tracks_of(store->list_recovering_for(std::nullopt)), (Tracks{nobody[0]}));
  EXPECT_EQ(tracks_of(store->list_recovering_for("A")), (Tracks{{"mic:/rec/m/mic.wav"}, nobody[0]}));
}

// However the tracks lie in the table (finished oldest first, newest first, or in no
// order at all), each recording of the library's list carries the tracks it has when
// read alone.
TEST_F(RecordingsTest, LibraryListCarriesTheTracksOfEachRecordingWhateverOrderTheyWereFinished) {
  const std::vector<std::vector<int>> finish_orders{{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {3, 0, 5, 1, 4, 2}};
  for (const auto& order : finish_orders) {
    TempDir fresh;
    store = *Store::open(fresh.path / "ostrel.db");
    // The start time equals i, so the library lists r5 down to r0. r4 belongs to B and is left
    // out, yet its tracks lie in the same table and must not slip to a neighbour.
    for (int i = 0; i < 6; ++i) insert("r" + std::to_string(i), i, i == 4 ? Owner("B") : std::nullopt);
    for (int i : order) {
      const std::string id = "r" + std::to_string(i);
      // Odd recordings get one track and even ones two, with a last field that is unique across
      // the table: r2 has 4 and 5, r3 has 6. A track attached to the wrong recording therefore
      // breaks the comparison.
      std::vector<TrackRow> tracks{{"system", "/rec/" + id + "/system.wav", 16000, 2u * i}};
      if (i % 2 == 0) tracks.push_back({"mic", "/rec/" + id + "/mic.wav", 16000, 2u * i + 1});
      ASSERT_TRUE(store->finish_recording(id, {10, 1, std::nullopt, 0, tracks}));
    }
    auto list = store->list_recordings_for(std::nullopt);
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"r5", "r3", "r2", "r1", "r0"}));
    for (const auto& r : *list) EXPECT_EQ(r.tracks, (**store->get_recording(r.id)).tracks) << r.id;
  }
}

TEST_F(RecordingsTest, PendingTranscodesAreReadyRecordingsWhoseFileIsNotTheUploadMp3) {
  // A file counts as the upload when its last path component is exactly "upload.mp3". A bare name
  // matches too, but other letter case, a longer name or a folder of that name does not, so those
  // recordings are still pending.
  struct Case {
    std::string id;
    std::optional<std::string> mixed;  // none: still recording, no file
    bool ready;
    bool pending;
  } cases[] = {
      {"wav", "/rec/wav/mixed.wav", true, true},
      {"mp3", "/rec/mp3/upload.mp3", true, false},
      {"bare-mp3", "upload.mp3", true, false},
      {"upper", "/rec/upper/UPLOAD.MP3", true, true},
      {"lookalike", "/rec/x/not-upload.mp3", true, true},
      {"folder-named-so", "/rec/upload.mp3/mixed.wav", true, true},
      {"failed", "/rec/failed/mixed.wav", false, false},
      {"no-file", std::nullopt, false, false},
  };
  std::int64_t at = 0;
  std::vector<std::string> expected;  // newest start first
  for (const auto& c : cases) {
    // Start times rise with each case, so putting pending ids at the front of expected gives
    // newest first.
    insert(c.id, ++at, std::nullopt);
    if (c.mixed) {
      ASSERT_TRUE(store->finish_recording(c.id, {at, 1, *c.mixed, 1, {}}));
    }
    // Finishing makes a recording ready, so the failed status has to be set afterwards. This case
    // has a suitable file and is left out by its status alone.
    if (c.mixed && !c.ready) {
      ASSERT_TRUE(store->set_status(c.id, RecordingStatus::Failed, "x"));
    }
    if (c.pending) expected.insert(expected.begin(), c.id);
  }
  auto pending = store->list_pending_transcodes();
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_EQ(*pending, expected);
}

TEST_F(RecordingsTest, JsonHasEveryMemberInOrderWithNulls) {
  insert("r", 1700000000000, "A");
  auto fresh = **store->get_recording("r");
  // The whole text is compared because member order is part of the form, and absent values appear
  // as null instead of being dropped. The owner "A" is not among the members.
  EXPECT_EQ(fresh.to_json().dump(),
            R"({"id":"r","title":"title r","mode":"both","status":"recording","startedAt":1700000000000,)"
            R"("endedAt":null,"durationMs":0,"dir":"/rec/r","mixedPath":null,"sizeBytes":0,"error":null,)"
            R"("tracks":[],"folderId":null})");

  ASSERT_TRUE(store->finish_recording(
      "r", {1700000005000, 5000, "/rec/r/mic.wav", 160044, {{"mic", "/rec/r/mic.wav", 16000, 80000}}}));
  ASSERT_TRUE(store->set_recording_folder("r", "f1"));
  // Clearing the tracks leaves the recording and its mixed path in place; the JSON then has an
  // empty array, not null.
  ASSERT_TRUE(store->clear_tracks("r"));
  auto done = (**store->get_recording("r")).to_json();
  EXPECT_EQ(done["tracks"], json::Value::array());
  EXPECT_EQ(done["mixedPath"], "/rec/r/mic.wav");
  EXPECT_EQ(done["folderId"], "f1");
  ASSERT_TRUE(store->set_recording_folder("r", std::nullopt));
  EXPECT_TRUE((**store->get_recording("r")).to_json()["folderId"].is_null());
}

TEST_F(RecordingsTest, UpdatesReportMissingRowsAndInsertRefusesBadRows) {
  insert("r", 1, std::nullopt);
  ASSERT_TRUE(store->rename_recording("r", "新标题"));
  ASSERT_TRUE(store->set_mixed_file("r", "/rec/r/upload.mp3", 42));
  auto r = **store->get_recording("r");
  EXPECT_EQ(r.title, "新标题");
  EXPECT_EQ(r.size_bytes, 42u);
  EXPECT_EQ(store->rename_recording("x", "t").error().kind, StoreError::Kind::NotFound);
  EXPECT_EQ(store->set_mixed_file("x", "/p", 1).error().kind, StoreError::Kind::NotFound);
  EXPECT_EQ(store->set_recording_folder("x", "f").error().kind, StoreError::Kind::NotFound);
  // Deleting a recording or clearing tracks that are not there is a success, whereas the updates
  // above report the missing row.
  EXPECT_TRUE(store->delete_recording("x"));
  EXPECT_TRUE(store->clear_tracks("x"));

  EXPECT_EQ(store->insert_recording_for({"r", "dup", "mic", 2, "/d"}, std::nullopt).error().kind, StoreError::Kind::Db);
  // The id q is new, so it is the mode "video" that the database refuses.
  EXPECT_EQ(store->insert_recording_for({"q", "t", "video", 2, "/d"}, std::nullopt).error().kind, StoreError::Kind::Db);
  // Values never become SQL: a quote in an id is just text.
  ASSERT_TRUE(store->insert_recording_for({"x'); DROP TABLE recording; --", "t", "import", 3, "/d"}, std::nullopt));
  // Just r and the quoted id are stored; the two refused inserts left nothing behind.
  EXPECT_EQ(store->list_recordings()->size(), 2u);
}

TEST_F(RecordingsTest, UnknownStoredStatusReadsAsReady) {
  insert("r", 1, std::nullopt);
  {
    // The inner block gives the connection lease back before the store is asked again. The check
    // is switched on again at once, so it is off for this one update.
    auto lease = store->conn();
    // The CHECK only admits known texts; a file edited by hand can still hold others.
    ASSERT_TRUE(
        lease->exec("PRAGMA ignore_check_constraints = ON; UPDATE recording SET status = 'Paused';"
                    "PRAGMA ignore_check_constraints = OFF;"));
  }
  EXPECT_EQ((**store->get_recording("r")).status, RecordingStatus::Ready);
}

// The claim answers how many rows it took over. A second claim finds none left, and b stays with B
// because it already had an owner.
TEST_F(RecordingsTest, ClaimGivesOwnerlessRowsOnce) {
  insert("n1", 1, std::nullopt);
  insert("n2", 2, std::nullopt);
  insert("b", 3, "B");
  EXPECT_EQ(*store->claim_unowned_recordings("A"), 2u);
  EXPECT_EQ(*store->claim_unowned_recordings("C"), 0u);
  EXPECT_EQ(ids(store->list_recordings_for(std::nullopt)), std::vector<std::string>{});
  EXPECT_EQ(ids(store->list_recordings_for("A")), (std::vector<std::string>{"n2", "n1"}));
}

// Matching is case-sensitive, and an unknown text falls back to Ready instead of being an error:
// "Failed" gives Ready, not Failed.
TEST(RecordingStatusText, ParsesExactlyTheFiveTexts) {
  EXPECT_EQ(parse_status("recovering"), RecordingStatus::Recovering);
  EXPECT_EQ(parse_status("failed"), RecordingStatus::Failed);
  EXPECT_EQ(parse_status("Failed"), RecordingStatus::Ready);
  EXPECT_EQ(parse_status(""), RecordingStatus::Ready);
  EXPECT_EQ(status_text(RecordingStatus::Finalizing), "finalizing");
}

}  // namespace
}  // namespace ostrel::store
