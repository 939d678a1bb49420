/*
 * Exercises the upload queue functions against a real store and offline state from the fixture,
 * covering enqueue, claim, update, requeue and list, then the JSON reading of an update patch.
 * Times are plain numbers passed in by each test, so results such as ordering don't depend on a
 * clock. Tests change a task through the queue functions, then read it back from the global store.
 * Many calls run with nobody signed in; those that need a user first call open_user and pass on
 * the session it returns.
 */
#include "ostrel/transfer/upload_queue.hpp"

#include "user_fixture.hpp"

#include <gtest/gtest.h>

namespace ostrel::transfer {
namespace {

using store::UploadState;

class UploadQueueTest : public UserFixture {
 protected:
  // Reads the global store directly, so a task is found whoever is signed in. The result is a
  // copy: call again after each change. A missing id records a failure but doesn't stop the test,
  // which goes on with a default task.
  store::UploadTask task(const std::string& id) {
    auto all = global->list_uploads();
    for (auto& t : *all)
      if (t.recording_id == id) return t;
    ADD_FAILURE() << "no task for " << id;
    return {};
  }
};

TEST_F(UploadQueueTest, EnqueueCreatesOnceAndRevivesOnlyFailedOrCancelled) {
  add_recording("r1");
  add_recording("theirs", "other");
  ASSERT_TRUE(upload_enqueue(*global, offline, "r1", 10));
  // Succeeds but changes nothing: the task is already Pending, so updated_at stays 10 rather than
  // becoming 20.
  ASSERT_TRUE(upload_enqueue(*global, offline, "r1", 20));
  auto t = task("r1");
  EXPECT_EQ(t.state, UploadState::Pending);
  EXPECT_EQ(t.updated_at, 10);
  EXPECT_EQ(t.attempts, 0u);

  // Nobody signed in: another user's recording is not found.
  auto theirs = upload_enqueue(*global, offline, "theirs", 30);
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().code, "store.not_found");
  EXPECT_EQ(theirs.error().message, "找不到记录:theirs");

  // The patch holds state, progress, remote file id, last error and whether to count an attempt;
  // the final true takes attempts from 0 to 1.
  ASSERT_TRUE(upload_update(*global, offline, "r1", {UploadState::Failed, 0.4, "f1", "boom", true}, std::nullopt, 40));
  ASSERT_TRUE(upload_enqueue(*global, offline, "r1", 50));
  t = task("r1");
  EXPECT_EQ(t.state, UploadState::Pending);
  // Reviving resets progress from 0.4 and clears "boom", but keeps the attempt count and the
  // remote file id.
  EXPECT_EQ(t.progress, 0);
  EXPECT_EQ(t.last_error, std::nullopt);
  EXPECT_EQ(t.attempts, 1u);
  EXPECT_EQ(t.remote_file_id, "f1");

  ASSERT_TRUE(upload_update(*global, offline, "r1", {UploadState::Done, 1, std::nullopt, std::nullopt, false},
                            std::nullopt, 60));
  // Enqueueing a Done task also succeeds, yet leaves it Done.
  ASSERT_TRUE(upload_enqueue(*global, offline, "r1", 70));
  EXPECT_EQ(task("r1").state, UploadState::Done);
}

TEST_F(UploadQueueTest, ClaimsNeedTheCurrentSessionAndGiveTheRecordingItsOwner) {
  add_recording("r1");
  ASSERT_TRUE(upload_enqueue(*global, offline, "r1", 10));
  auto none = upload_claim(*global, offline, "r1", "any", 20);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "offline.no_user");

  auto session = open_user("u1");
  // With a user signed in, a session other than the current one is an error, and the task stays
  // Pending.
  auto stale = upload_claim(*global, offline, "r1", "old-session", 20);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "offline.stale_session");
  EXPECT_EQ(stale.error().message, "离线会话已切换");
  EXPECT_EQ(task("r1").state, UploadState::Pending);

  EXPECT_EQ(upload_claim(*global, offline, "r1", session, 30), true);
  // The task is already Uploading, so the claim yields false rather than an error, and attempts
  // stays 1. An unknown recording also yields false.
  EXPECT_EQ(upload_claim(*global, offline, "r1", session, 31), false);
  EXPECT_EQ(upload_claim(*global, offline, "missing", session, 32), false);
  auto t = task("r1");
  EXPECT_EQ(t.state, UploadState::Uploading);
  EXPECT_EQ(t.attempts, 1u);
  EXPECT_FALSE(*global->get_recording_for("r1", std::nullopt));  // no longer owner-less
  EXPECT_TRUE(*global->get_recording_for("r1", "u1"));
}

TEST_F(UploadQueueTest, RequeueIsACompareAndSetOnStateAndAttempts) {
  add_recording("r1");
  add_recording("theirs", "other");
  auto session = open_user("u1");
  ASSERT_TRUE(upload_enqueue(*global, offline, "r1", 10));
  ASSERT_TRUE(upload_claim(*global, offline, "r1", session, 20));
  // The claim already counted this attempt, so the patch passes false and attempts stays 1, the
  // number the requeues below compare with.
  ASSERT_TRUE(
      upload_update(*global, offline, "r1", {UploadState::Failed, 0.5, std::nullopt, "net", false}, session, 30));

  // The attempt count 1 is right here, so the expected state alone causes the refusal.
  for (auto refused : {UploadState::Pending, UploadState::Done, UploadState::Cancelled})
    EXPECT_EQ(upload_requeue(*global, offline, "r1", session, refused, 1, 40), false);
  // Now the state matches but the count doesn't: 2 expected, 1 stored.
  EXPECT_EQ(upload_requeue(*global, offline, "r1", session, UploadState::Failed, 2, 40), false);
  EXPECT_EQ(task("r1").state, UploadState::Failed);
  EXPECT_EQ(upload_requeue(*global, offline, "r1", session, UploadState::Failed, 1, 50), true);
  auto t = task("r1");
  EXPECT_EQ(t.state, UploadState::Pending);
  EXPECT_EQ(t.progress, 0);
  EXPECT_EQ(t.last_error, std::nullopt);
  EXPECT_EQ(t.attempts, 1u);

  // Visibility comes before the rule on the expected state.
  auto theirs = upload_requeue(*global, offline, "theirs", session, UploadState::Done, 0, 60);
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().code, "store.not_found");
}

TEST_F(UploadQueueTest, UpdatesClampProgressAndKeepOrClearOptionalFields) {
  add_recording("r1");
  add_recording("no-task");
  ASSERT_TRUE(upload_enqueue(*global, offline, "r1", 10));
  ASSERT_TRUE(upload_update(*global, offline, "r1", {UploadState::Uploading, 1.7, "f1", "e1", true}, std::nullopt, 20));
  auto t = task("r1");
  EXPECT_EQ(t.progress, 1);
  EXPECT_EQ(t.attempts, 1u);
  // An absent remote file id keeps "f1", whereas an absent error clears "e1". Progress -0.2 is
  // clamped to 0, as 1.7 was to 1.
  ASSERT_TRUE(upload_update(*global, offline, "r1", {UploadState::Uploading, -0.2, std::nullopt, std::nullopt, false},
                            std::nullopt, 30));
  t = task("r1");
  EXPECT_EQ(t.progress, 0);
  EXPECT_EQ(t.remote_file_id, "f1");
  EXPECT_EQ(t.last_error, std::nullopt);
  EXPECT_EQ(t.attempts, 1u);

  // The recording exists but was never enqueued; an update doesn't create its task.
  auto missing = upload_update(*global, offline, "no-task", {}, std::nullopt, 40);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "store.not_found");
  // Giving a session makes the update require a signed-in user; the calls above pass none and
  // succeed without one.
  auto no_user = upload_update(*global, offline, "r1", {}, std::string("s"), 40);
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error().code, "offline.no_user");
}

TEST_F(UploadQueueTest, ListsShowOwnerlessTasksAndTheUsersOwnLatestFirst) {
  add_recording("free");
  add_recording("mine", "u1");
  add_recording("theirs", "other");
  ASSERT_TRUE(upload_enqueue(*global, offline, "free", 10));
  // Goes straight to the store, because upload_enqueue doesn't find another user's recording while
  // nobody is signed in.
  ASSERT_TRUE(global->enqueue_upload("mine", 20));
  ASSERT_TRUE(global->enqueue_upload("theirs", 30));
  auto anonymous = upload_list(*global, offline);
  ASSERT_TRUE(anonymous);
  ASSERT_EQ(anonymous->size(), 1u);
  EXPECT_EQ((*anonymous)[0].recording_id, "free");

  open_user("u1");
  auto mine = upload_list(*global, offline);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 2u);
  // "mine" was enqueued at 20 and "free" at 10, so "mine" leads; "theirs", at 30, would come first
  // if it were visible.
  EXPECT_EQ((*mine)[0].recording_id, "mine");
  EXPECT_EQ((*mine)[1].recording_id, "free");
}

TEST(UploadPatchJson, ReadsObjectsAndArraysAndRefusesUnknownStates) {
  auto full = json::read<UploadPatch>(*json::parse_strict(
      R"({"state":"failed","progress":0.5,"remoteFileId":null,"lastError":"x","countAttempt":true})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->state, UploadState::Failed);
  EXPECT_EQ(full->last_error, "x");
  EXPECT_TRUE(full->count_attempt);

  // The array form gives the fields by position; the omitted fifth, the attempt flag, reads as
  // false.
  auto array = json::read<UploadPatch>(*json::parse_strict(R"(["done",1,"f",null])"));
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->remote_file_id, "f");
  EXPECT_FALSE(array->count_attempt);

  // In turn: an unknown state, no state, no progress, and progress given as a string. Each is
  // valid JSON, so it is the patch reader that must refuse it.
  for (auto bad : {R"({"state":"paused","progress":0})", R"({"progress":0})", R"({"state":"done"})",
                   R"({"state":"done","progress":"1"})"})
    EXPECT_FALSE(json::read<UploadPatch>(*json::parse_strict(bad))) << bad;
}

}  // namespace
}  // namespace ostrel::transfer
