/*
 * Follows an upload task through its states: enqueue makes it pending, a claim turns it to
 * uploading and raises attempts, an update records progress or an end, and a requeue makes it
 * pending again. The attempts counter ties a requeue to one particular claim, so a late caller
 * cannot undo a newer one. Claims and lists also depend on the owner of the recording. The race
 * test runs claims and requeues from two threads to show that these steps stay atomic.
 */
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel::store {
namespace {

using testing::TempDir;

struct UploadsTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<Store> store = *Store::open(dir.path / "ostrel.db");

  // The recording has no owner, which the tests of claims and visibility build on. It has to exist
  // first, because a task cannot be queued without one.
  void SetUp() override { ASSERT_TRUE(store->insert_recording_for({"r", "t", "mic", 1, "/rec/r"}, std::nullopt)); }
  // Returns a copy found in the full list, so a value taken earlier does not follow later changes
  // in the store.
  UploadTask task(const std::string& id = "r") {
    auto list = store->list_uploads();
    EXPECT_TRUE(list);
    for (auto& t : *list)
      if (t.recording_id == id) return t;
    // ASSERT macros need a void function; this one reports the failure and returns an empty task.
    ADD_FAILURE() << "no task for " << id;
    return {};
  }
};

TEST_F(UploadsTest, EnqueueCreatesOnceAndRevivesOnlyFailedOrCancelled) {
  ASSERT_TRUE(store->enqueue_upload("r", 10));
  ASSERT_TRUE(store->enqueue_upload("r", 20));
  // updatedAt is 10 and not 20, so the second enqueue left the waiting task as it was.
  EXPECT_EQ(task().to_json().dump(),
            R"({"recordingId":"r","state":"pending","progress":0.0,"remoteFileId":null,"attempts":0,)"
            R"("lastError":null,"updatedAt":10})");

  for (auto [state, revived] : {std::pair{UploadState::Done, false},
                                {UploadState::Uploading, false},
                                {UploadState::Failed, true},
                                {UploadState::Cancelled, true}}) {
    SCOPED_TRACE(std::string(state_text(state)));
    ASSERT_TRUE(store->update_upload("r", {state, 0.5, "remote-1", "boom", true, 30}));
    // Read after the update, because that update may raise the counter itself; the enqueue that
    // follows must not.
    std::uint32_t attempts = task().attempts;
    ASSERT_TRUE(store->enqueue_upload("r", 40));
    UploadTask t = task();
    EXPECT_EQ(t.state, revived ? UploadState::Pending : state);
    EXPECT_EQ(t.attempts, attempts);
    // Reviving clears the error and the progress but keeps the remote id and the attempts.
    EXPECT_EQ(t.remote_file_id, "remote-1");
    EXPECT_EQ(t.last_error, revived ? std::nullopt : std::optional<std::string>("boom"));
    EXPECT_EQ(t.progress, revived ? 0.0 : 0.5);
  }
  // A task needs its recording.
  EXPECT_EQ(store->enqueue_upload("ghost", 1).error().kind, StoreError::Kind::Db);
}

TEST_F(UploadsTest, ClaimIsForPendingVisibleTasksAndAdoptsTheRecording) {
  ASSERT_TRUE(store->insert_recording_for({"b", "t", "mic", 1, "/rec/b"}, "B"));
  ASSERT_TRUE(store->enqueue_upload("r", 1));
  ASSERT_TRUE(store->enqueue_upload("b", 1));

  // A refused claim is a plain false and no error, for a foreign recording as well as for an
  // unknown id.
  EXPECT_FALSE(*store->claim_upload("b", "A", 2));  // another user's recording
  EXPECT_EQ(task("b").state, UploadState::Pending);
  EXPECT_FALSE(*store->claim_upload("nothing", "A", 2));

  EXPECT_TRUE(*store->claim_upload("r", "A", 3));
  // The task is no longer pending, so even the same user cannot claim it twice. The time below
  // stays 3, which shows that this call wrote nothing.
  EXPECT_FALSE(*store->claim_upload("r", "A", 4));
  UploadTask t = task();
  EXPECT_EQ(t.state, UploadState::Uploading);
  EXPECT_EQ(t.attempts, 1u);
  EXPECT_EQ(t.updated_at, 3);
  // The claim gave the ownerless recording to A, and from then on B does not see it.
  EXPECT_TRUE(store->get_recording_for("r", "A")->has_value());
  EXPECT_FALSE(store->get_recording_for("r", "B")->has_value());
}

TEST_F(UploadsTest, RequeueComparesStateAndCounter) {
  ASSERT_TRUE(store->enqueue_upload("r", 1));
  ASSERT_TRUE(*store->claim_upload("r", "A", 2));
  // A requeue keeps the counter at 1, so the next claim makes it 2 and the two claims can be told
  // apart.
  ASSERT_TRUE(*store->requeue_upload("r", UploadState::Uploading, 1, 3));
  ASSERT_TRUE(*store->claim_upload("r", "A", 4));  // attempts 2 now

  EXPECT_FALSE(*store->requeue_upload("r", UploadState::Uploading, 1, 5));  // a stale claim
  // The counter is right but the state is not; both have to match.
  EXPECT_FALSE(*store->requeue_upload("r", UploadState::Failed, 2, 5));
  EXPECT_EQ(task().state, UploadState::Uploading);
  EXPECT_TRUE(*store->requeue_upload("r", UploadState::Uploading, 2, 6));
  UploadTask t = task();
  EXPECT_EQ(t.state, UploadState::Pending);
  EXPECT_EQ(t.attempts, 2u);
  EXPECT_EQ(t.updated_at, 6);
}

TEST_F(UploadsTest, UpdateKeepsOrClearsFieldsAndNeedsATask) {
  ASSERT_TRUE(store->enqueue_upload("r", 1));
  ASSERT_TRUE(store->update_upload("r", {UploadState::Processing, 1.0, "file-9", "slow", false, 2}));
  // The two empty values act differently: an empty remote id keeps file-9, an empty error clears
  // the old text. The flag set to true is what brings attempts to 1, as the update before passed
  // false.
  ASSERT_TRUE(store->update_upload("r", {UploadState::Done, 1.0, std::nullopt, std::nullopt, true, 3}));
  UploadTask t = task();
  EXPECT_EQ(t.state, UploadState::Done);
  EXPECT_EQ(t.remote_file_id, "file-9");
  EXPECT_FALSE(t.last_error);
  EXPECT_EQ(t.attempts, 1u);
  auto missing = store->update_upload("nope", {});
  // Unlike a claim, an update of an unknown task is an error.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), "NotFound(nope)");
}

TEST_F(UploadsTest, ListsFollowVisibilityNewestChangeFirst) {
  ASSERT_TRUE(store->insert_recording_for({"a", "t", "mic", 1, "/rec/a"}, "A"));
  ASSERT_TRUE(store->insert_recording_for({"b", "t", "mic", 1, "/rec/b"}, "B"));
  ASSERT_TRUE(store->enqueue_upload("a", 3));
  ASSERT_TRUE(store->enqueue_upload("r", 2));
  ASSERT_TRUE(store->enqueue_upload("b", 1));
  auto ids = [](const StoreResult<std::vector<UploadTask>>& list) {
    std::vector<std::string> out;
    for (const auto& t : *list) out.push_back(t.recording_id);
    return out;
  };
  // The order follows the times 3, 2 and 1, not the ids, which would put b before r. This list
  // ignores owners.
  EXPECT_EQ(ids(store->list_uploads()), (std::vector<std::string>{"a", "r", "b"}));
  // Without a user just the ownerless recording counts; user A sees that one and A's own.
  EXPECT_EQ(ids(store->list_uploads_for(std::nullopt)), (std::vector<std::string>{"r"}));
  EXPECT_EQ(ids(store->list_uploads_for("A")), (std::vector<std::string>{"a", "r"}));
}

// Two threads, each with its own store on the same file or both on one store: of every
// pair of claims exactly one wins, and requeues and updates never lose a claim.
TEST_F(UploadsTest, ClaimsRaceToExactlyOneWinner) {
  for (bool separate_connections : {false, true}) {
    SCOPED_TRACE(separate_connections ? "two connections" : "one connection");
    auto other = separate_connections ? *Store::open(dir.path / "ostrel.db") : store;
    constexpr int rounds = 200;
    // Both runs share one database, so each needs its own task: attempts left from the first run
    // would spoil the comparison with wins in the second.
    std::string id = separate_connections ? "race2" : "race1";
    ASSERT_TRUE(store->insert_recording_for({id, "t", "mic", 1, "/rec"}, std::nullopt));
    ASSERT_TRUE(store->enqueue_upload(id, 0));
    std::atomic<int> wins{0};
    std::atomic<int> errors{0};
    std::atomic<bool> held{false};  // set while one thread holds the claim
    auto worker = [&](Store& s, const char* user) {
      for (int i = 0; i < rounds; ++i) {
        auto claimed = s.claim_upload(id, user, i);
        if (!claimed) {
          // A lock held by the other connection must not surface as a failed claim, so it counts
          // as an error here.
          ++errors;
          continue;
        }
        if (!*claimed) continue;
        ++wins;
        // exchange returns the earlier value; true means that the other thread held the claim at
        // the same moment.
        if (held.exchange(true)) ++errors;
        // Put the claim back for the next round: only the winner's counter matches.
        auto t = s.list_uploads();
        std::uint32_t attempts = 0;
        for (const auto& task : *t)
          if (task.recording_id == id) attempts = task.attempts;
        // Cleared before the requeue. Once the task is pending again the other thread may claim it
        // at once, and it would find the flag still set.
        held = false;
        auto back = s.requeue_upload(id, UploadState::Uploading, attempts, i);
        if (!back || !*back) ++errors;
      }
    };
    {
      // Both threads act as user A, since the first claim gives the recording to its user and
      // would shut out anyone else. The jthreads join at the end of the block, so the checks below
      // see final values.
      std::jthread a(worker, std::ref(*store), "A");
      std::jthread b(worker, std::ref(*other), "A");
    }
    EXPECT_EQ(errors.load(), 0);
    UploadTask t = task(id);
    EXPECT_EQ(t.state, UploadState::Pending);
    // One win adds exactly one attempt; a lost or doubled write would make the numbers differ.
    EXPECT_EQ(t.attempts, static_cast<std::uint32_t>(wins.load()));
    // Without a single win the checks above would pass and prove nothing.
    EXPECT_GT(wins.load(), 0);
  }
}

TEST(UploadStateJson, ReadsExactlyTheSixTexts) {
  EXPECT_EQ(*json::read<UploadState>(json::Value("cancelled")), UploadState::Cancelled);
  auto bad = json::read<UploadState>(json::Value("Done"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "unknown variant `Done`, expected one of `pending`, `uploading`, `processing`, `done`, `failed`, "
            "`cancelled`");
  EXPECT_FALSE(json::read<UploadState>(json::Value(3)));
  // parse_state takes an unknown text as pending, where the JSON reader refuses it.
  EXPECT_EQ(parse_state("weird"), UploadState::Pending);
}

}  // namespace
}  // namespace ostrel::store
