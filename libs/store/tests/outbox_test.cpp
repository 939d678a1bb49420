/*
 * Checks how the store queues outgoing changes in its outbox table and mirrors them on local
 * replica rows. A push appends an item and, for a move, rename or delete, changes the matching row
 * as part of the same call. The item waits until next_due_outbox hands it out; complete, retry,
 * fail or discard then decides what becomes of it. Several tests go past the API with raw SQL to
 * set counters, damage a column or make a write fail.
 */
#include "ostrel/store/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace ostrel::store {
namespace {

using testing::TempDir;

struct OutboxTest : ::testing::Test {
  TempDir dir;
  // Members are built in declaration order and destroyed in reverse, so the directory outlives the
  // fixture's handle on the database inside it.
  std::shared_ptr<Store> store = *Store::open(dir.path / "users" / "u1" / "replica.db");

  // The default op "http" leaves replica rows alone, so tests of the queue itself need no stored
  // row. A refused push is recorded as a failure and yields -1.
  std::int64_t push(const std::string& kind, const std::string& target, std::int64_t now = 100,
                    const std::string& op = "http", json::Value payload = json::Value::object()) {
    auto seq = store->push_outbox(kind, target, op, payload, now);
    EXPECT_TRUE(seq) << seq.error().message();
    return seq.value_or(-1);
  }
  std::optional<std::int64_t> next_due(std::int64_t now) {
    auto item = store->next_due_outbox(now);
    EXPECT_TRUE(item) << item.error().message();
    return *item ? std::optional((*item)->seq) : std::nullopt;
  }
  OutboxItem item(std::int64_t seq) {
    auto all = store->list_outbox();
    EXPECT_TRUE(all);
    for (auto& i : *all)
      if (i.seq == seq) return i;
    ADD_FAILURE() << "no item " << seq;
    return {};
  }
  // Storing the note again resets its parent and title, which lets loops reuse one id. The locally
  // deleted mark survives an upsert, so callers clear it themselves.
  void put_note(const std::string& id, std::optional<std::string> parent = "p0") {
    ASSERT_TRUE(
        store->upsert_replica({"note", id, std::move(parent), "title", json::Value::object(), std::nullopt}, 1));
  }
};

TEST_F(OutboxTest, PushedItemIsDueAtOnceWithItsJsonForm) {
  json::Value payload = json::Value::object({{"z", 1}, {"a", json::Value::array({1, 2})}});
  auto seq = push("http", "GET /notes", 1000, "http", payload);
  EXPECT_EQ(item(seq).to_json().dump(),
            "{\"seq\":" + std::to_string(seq) +
                R"(,"kind":"http","targetId":"GET /notes","op":"http","payload":{"a":[1,2],"z":1},)"
                R"("state":"pending","attempts":0,"lastError":null,"createdAt":1000,"nextAttemptAt":1000})");
  EXPECT_EQ(next_due(999), std::nullopt);
  EXPECT_EQ(next_due(1000), seq);
  EXPECT_GT(push("http", "x"), seq);
}

// A queue is identified by kind and target together, so folder/n1 does not wait for note/n1. Among
// the heads that are due, the lowest seq comes first.
TEST_F(OutboxTest, OnlyTheHeadOfEachTargetQueueIsDue) {
  auto first = push("note", "n1");
  auto second = push("note", "n1");
  auto other_kind = push("folder", "n1");
  auto other_target = push("note", "n2");
  EXPECT_EQ(next_due(100), first);

  ASSERT_TRUE(store->fail_outbox(first, "rejected"));
  EXPECT_EQ(next_due(100), other_kind);  // the failed head holds back `second`
  ASSERT_TRUE(store->complete_outbox(other_kind));
  EXPECT_EQ(next_due(100), other_target);
  // The first retry waits 2: tried at 100, the item is due again at 102.
  ASSERT_TRUE(store->retry_outbox(other_target, "offline", 100));
  EXPECT_EQ(next_due(101), std::nullopt);  // waits out its back-off
  EXPECT_EQ(next_due(102), other_target);

  // The revived item is due at 150 and other_target has been due since 102, yet first is returned:
  // the order goes by seq, not by due time.
  ASSERT_TRUE(store->retry_failed_outbox(first, 150));
  EXPECT_EQ(next_due(150), first);
  ASSERT_TRUE(store->complete_outbox(first));
  EXPECT_EQ(next_due(150), second);
}

TEST_F(OutboxTest, RetryBackOffTable) {
  // Pairs the attempt count before the retry with the delay it must give: 2 to the power of
  // attempts + 1, capped at 600. For 8 that is 512; for 9 it would be 1024, so the cap applies.
  // The counts from 63 up would overflow a 64-bit power and must still give 600.
  const std::pair<std::uint32_t, std::int64_t> table[] = {{0, 2},    {1, 4},    {2, 8},    {3, 16},           {4, 32},
                                                          {5, 64},   {6, 128},  {7, 256},  {8, 512},          {9, 600},
                                                          {10, 600}, {63, 600}, {64, 600}, {4000000000u, 600}};
  auto seq = push("note", "n");
  for (auto [attempts, delay] : table) {
    SCOPED_TRACE(attempts);
    // Sets the stored count directly instead of retrying that often; with one row queued, no WHERE
    // is needed.
    auto set = store->conn()->prepare("UPDATE outbox SET attempts = ?1");
    set->bind(1, static_cast<std::int64_t>(attempts));
    ASSERT_TRUE(set->run());
    ASSERT_TRUE(store->retry_outbox(seq, "again", 1000));
    OutboxItem i = item(seq);
    EXPECT_EQ(i.next_attempt_at, 1000 + delay);
    EXPECT_EQ(i.attempts, attempts + 1);
    EXPECT_EQ(i.last_error, "again");
  }
}

// A retry does not bring a failed item back; that takes retry_failed_outbox. Time 1000 is far past
// a back-off of 2 from 100, so the empty answer comes from the state, not from waiting.
TEST_F(OutboxTest, RetryOfAFailedItemKeepsItFailed) {
  auto seq = push("note", "n");
  ASSERT_TRUE(store->fail_outbox(seq, "bad"));
  ASSERT_TRUE(store->retry_outbox(seq, "later", 100));
  OutboxItem i = item(seq);
  EXPECT_EQ(i.state, OutboxState::Failed);
  EXPECT_EQ(i.attempts, 1u);
  EXPECT_EQ(next_due(1000), std::nullopt);
}

TEST_F(OutboxTest, RetryFailedRestartsOnlyFailedItems) {
  auto pending = push("note", "a");
  auto failed = push("note", "b");
  // Both rows get values that a restart would visibly change, so the pending one keeping 5 and 999
  // shows it was left alone.
  ASSERT_TRUE(store->conn()->run("UPDATE outbox SET attempts = 5, next_attempt_at = 999"));
  ASSERT_TRUE(store->fail_outbox(failed, "x"));
  ASSERT_TRUE(store->retry_failed_outbox(pending, 500));
  ASSERT_TRUE(store->retry_failed_outbox(failed, 500));
  EXPECT_EQ(item(pending).attempts, 5u);
  EXPECT_EQ(item(pending).next_attempt_at, 999);
  OutboxItem i = item(failed);
  EXPECT_EQ(i.state, OutboxState::Pending);
  EXPECT_EQ(i.attempts, 0u);
  EXPECT_FALSE(i.last_error);
  EXPECT_EQ(i.next_attempt_at, 500);
  EXPECT_TRUE(store->retry_failed_outbox(12345, 1));
}

// Failing or retrying needs the row, so a missing one is a not-found error. Completing it again is
// harmless, and discarding succeeds with an empty optional because nothing was removed.
TEST_F(OutboxTest, MissingSeqs) {
  EXPECT_EQ(store->fail_outbox(42, "x").error().message(), "找不到记录:outbox/42");
  EXPECT_EQ(store->retry_outbox(42, "x", 1).error().code(), "store.not_found");
  EXPECT_EQ(store->retry_outbox(42, "x", 1).error().detail, "outbox/42");
  EXPECT_TRUE(store->complete_outbox(42));
  EXPECT_FALSE(*store->discard_outbox(42));
}

TEST_F(OutboxTest, CountsListsAndSeqsNeverReused) {
  auto a = push("note", "a");
  auto b = push("note", "b");
  ASSERT_TRUE(store->fail_outbox(a, "x"));
  EXPECT_EQ(*store->count_outbox(), 2u);
  ASSERT_EQ(store->list_failed_outbox()->size(), 1u);
  EXPECT_EQ(store->list_failed_outbox()->front().seq, a);
  // b held the highest seq when it was removed. A plain SQLite rowid would continue from the
  // largest one left and hand out b's number again, but the next push must go above it.
  ASSERT_TRUE(store->complete_outbox(b));
  EXPECT_GT(push("note", "c"), b);
  ASSERT_TRUE(store->conn()->run("UPDATE outbox SET payload = 'not json'"));
  EXPECT_TRUE(store->list_outbox()->front().payload.is_null());
}

// Op names match exactly, so "Move" changes nothing. A move without a string parentId, even with a
// payload that is no object, leaves the row without a parent; a rename without a string title
// keeps the old one.
TEST_F(OutboxTest, PushAppliesMoveRenameAndDeleteToTheReplica) {
  struct Case {
    const char* op;
    const char* payload;
    std::optional<std::string> parent;
    std::string title;
    bool hidden;
  };
  const Case cases[] = {
      {"move", R"({"parentId":"p9"})", "p9", "title", false},
      {"move", R"({"parentId":null})", std::nullopt, "title", false},
      {"move", R"({})", std::nullopt, "title", false},
      {"move", R"(["p9"])", std::nullopt, "title", false},
      {"move", R"({"parentId":5})", std::nullopt, "title", false},
      {"rename", R"({"title":"新"})", "p0", "新", false},
      {"rename", R"({"title":3})", "p0", "title", false},
      {"delete", R"(null)", "p0", "title", true},
      {"Move", R"({"parentId":"p9"})", "p0", "title", false},
      {"http", R"({"parentId":"p9","title":"x"})", "p0", "title", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.payload);
    // The row is reset for each case but the queue is not: the earlier delete is still queued when
    // "Move" runs, and the row must stay visible. A push sets the mark for its own op and does not
    // derive it from the queue.
    put_note("n");
    ASSERT_TRUE(store->set_replica_locally_deleted("note", "n", false));
    push("note", "n", 100, c.op, *json::parse_strict(c.payload));
    auto e = **store->get_replica("note", "n");
    EXPECT_EQ(e.item.parent_id, c.parent);
    EXPECT_EQ(e.item.title, c.title);
    EXPECT_EQ(e.locally_deleted, c.hidden);
  }
  // A change for a row that is not stored is queued all the same.
  push("note", "absent", 100, "delete", nullptr);
  EXPECT_FALSE(*store->get_replica("note", "absent"));
}

// A row stays hidden while any delete of it is still queued, whatever becomes of the
// others; other ops, other rows and other kinds never keep it hidden.
TEST_F(OutboxTest, DiscardShowsTheRowOnlyOnceNoDeleteOfItWaits) {
  struct Queued {
    const char* kind;
    const char* target;
    const char* op;
  };
  enum class Then { Discard, Complete, Fail };
  struct Case {
    const char* name;
    std::vector<Queued> queue;
    std::vector<std::pair<Then, std::size_t>> steps;  // what happens to the n-th queued item
    bool hidden;
  };
  const Queued del{"note", "n", "delete"};
  // A discard looks at the deletes still queued for the row. Of two deletes, discarding the first
  // leaves the second to hide it, even if that one has failed. If the second was completed
  // beforehand, none is left and the row shows again.
  const std::vector<Case> cases{
      {"the only delete discarded", {del}, {{Then::Discard, 0}}, false},
      {"first of two deletes discarded", {del, del}, {{Then::Discard, 0}}, true},
      {"second of two deletes discarded", {del, del}, {{Then::Discard, 1}}, true},
      {"both deletes discarded", {del, del}, {{Then::Discard, 0}, {Then::Discard, 1}}, false},
      {"the other delete failed", {del, del}, {{Then::Fail, 1}, {Then::Discard, 0}}, true},
      {"the other delete was sent", {del, del}, {{Then::Complete, 1}, {Then::Discard, 0}}, false},
      {"a sent delete keeps its mark", {del}, {{Then::Complete, 0}}, true},
      {"a rename discarded", {del, {"note", "n", "rename"}}, {{Then::Discard, 1}}, true},
      {"a delete of another row waits", {del, {"note", "m", "delete"}}, {{Then::Discard, 0}}, false},
      {"a delete of the id in another kind waits", {del, {"folder", "n", "delete"}}, {{Then::Discard, 0}}, false},
      {"a queued op named otherwise", {del, {"note", "n", "Delete"}}, {{Then::Discard, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A delete left over from the previous case would keep the row hidden.
    ASSERT_TRUE(store->conn()->run("DELETE FROM outbox"));
    put_note("n");
    ASSERT_TRUE(store->set_replica_locally_deleted("note", "n", false));
    std::vector<std::int64_t> seqs;
    for (const auto& q : c.queue)
      seqs.push_back(push(q.kind, q.target, 100, q.op, json::Value::object({{"title", "renamed"}})));
    for (auto [then, index] : c.steps) {
      if (then == Then::Discard) {
        auto discarded = store->discard_outbox(seqs[index]);
        ASSERT_TRUE(discarded && *discarded);
        EXPECT_EQ((*discarded)->op, c.queue[index].op);
      } else if (then == Then::Complete) {
        ASSERT_TRUE(store->complete_outbox(seqs[index]));
      } else {
        ASSERT_TRUE(store->fail_outbox(seqs[index], "refused"));
      }
    }
    EXPECT_EQ((**store->get_replica("note", "n")).locally_deleted, c.hidden);
    // Pushing for m stores no row, so n is the one note and the list is empty exactly when n is
    // hidden.
    EXPECT_EQ(store->list_replica("note", std::nullopt)->empty(), c.hidden);
  }
  // A discarded rename leaves the title as the push wrote it.
  ASSERT_TRUE(store->conn()->run("DELETE FROM outbox"));
  auto rename = push("note", "n", 100, "rename", json::Value::object({{"title", "renamed"}}));
  ASSERT_TRUE(store->discard_outbox(rename));
  EXPECT_EQ((**store->get_replica("note", "n")).item.title, "renamed");
}

// An error answer means nothing changed: neither the queue entry nor its local effect.
TEST_F(OutboxTest, PushAndDiscardAreAllOrNothing) {
  put_note("n");
  // The trigger refuses just the write of the mark, so a count of 0 shows that no queue entry
  // outlives a failed replica update.
  ASSERT_TRUE(
      store->conn()->run("CREATE TRIGGER refuse BEFORE UPDATE OF locally_deleted ON replica "
                         "BEGIN SELECT RAISE(ABORT, 'replica refused'); END"));
  auto pushed = store->push_outbox("note", "n", "delete", nullptr, 100);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message(), "数据库错误:replica refused");
  EXPECT_EQ(*store->count_outbox(), 0u);

  ASSERT_TRUE(store->conn()->run("DROP TRIGGER refuse"));
  auto seq = push("note", "n", 100, "delete", nullptr);
  ASSERT_TRUE(
      store->conn()->run("CREATE TRIGGER refuse BEFORE UPDATE OF locally_deleted ON replica "
                         "BEGIN SELECT RAISE(ABORT, 'replica refused'); END"));
  ASSERT_FALSE(store->discard_outbox(seq));
  EXPECT_EQ(*store->count_outbox(), 1u);
  EXPECT_TRUE((**store->get_replica("note", "n")).locally_deleted);

  // The byte 0xff is not valid UTF-8, so the payload cannot be written as JSON text. The count of
  // 1 is the delete queued above.
  auto unwritable = store->push_outbox("note", "n", "http", json::Value("\xff"), 100);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().code(), "store.json");
  EXPECT_EQ(*store->count_outbox(), 1u);
}

}  // namespace
}  // namespace ostrel::store
