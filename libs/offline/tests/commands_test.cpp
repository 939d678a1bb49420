/*
 * Tests the replica, outbox and search commands on a real store and index. The fixture opens user
 * U before each test that uses it and keeps the session the drain steps need. Within a test the
 * steps build on each other, so their order matters: a later expectation often depends on rows or
 * queue entries left by an earlier call. Results are mostly reduced to lists of ids before they
 * are compared.
 */
#include "fixture.hpp"
#include "ostrel/offline/outbox_commands.hpp"
#include "ostrel/offline/replica_commands.hpp"
#include "ostrel/offline/search_commands.hpp"
#include "ostrel/search/index_searcher.hpp"

#include <algorithm>
#include <functional>

namespace ostrel::offline::testing {
namespace {

// The payload defaults to an empty object, which differs from the null payload of a placeholder
// row. parent_id is left unset for the caller to fill in.
store::ReplicaItem item(std::string kind, std::string id, std::string title,
                        json::Value payload = json::Value::object()) {
  store::ReplicaItem it;
  it.kind = std::move(kind);
  it.id = std::move(id);
  it.title = std::move(title);
  it.payload = std::move(payload);
  return it;
}

// The ids of the hits, sorted: these tests are about what is found, not its rank.
std::vector<std::string> found(const OfflineState& state, std::string_view query) {
  // The limit of 100 lies well above the number of rows these tests write, so no hit is cut off.
  auto hits = search_query(state, query, 100);
  EXPECT_TRUE(hits) << hits.error().message;
  std::vector<std::string> ids;
  // EXPECT_TRUE lets the test go on after a failure, so value_or stands in an empty list instead
  // of reading a result that is not there.
  for (const auto& hit : hits.value_or(std::vector<search::Hit>{})) ids.push_back(hit.id);
  std::ranges::sort(ids);
  return ids;
}

// Keeps the order of the listing, unlike found().
std::vector<std::string> ids_of(const CommandResult<std::vector<store::ReplicaEntry>>& entries) {
  EXPECT_TRUE(entries);
  std::vector<std::string> ids;
  for (const auto& e : entries.value_or(std::vector<store::ReplicaEntry>{})) ids.push_back(e.item.id);
  return ids;
}

using Ids = std::vector<std::string>;

class Commands : public OfflineFixture {
 protected:
  // The base class is constructed first, so the state and folders that open() works on are ready
  // by then.
  Commands() : session_(open("U")) {}
  std::string session_;
};

TEST(CommandsWithoutUser, EveryOneRefusesAndTouchesNothing) {
  OfflineState state;
  // The session "s" given to the drain steps matches nothing, yet no_user is expected: the session
  // is compared only once a user is found to be open.
  const std::vector<std::function<std::optional<CommandError>()>> calls = {
      [&] { return cache_list(state, "note", std::nullopt).error(); },
      [&] { return cache_get(state, "note", "n", std::nullopt).error(); },
      [&] { return cache_set_body(state, "note", "n", "b", std::nullopt).error(); },
      [&] { return cache_upsert(state, {item("note", "n", "t")}, std::nullopt).error(); },
      [&] { return cache_delete(state, "note", "n", std::nullopt).error(); },
      [&] { return cache_reconcile(state, "note", std::nullopt, {}).error(); },
      [&] { return cache_list_deleted(state, "note").error(); },
      [&] { return outbox_push(state, "note", "n", "delete", nullptr, std::nullopt).error(); },
      [&] { return outbox_list(state, std::nullopt).error(); },
      [&] { return outbox_count(state).error(); },
      [&] { return outbox_list_failed(state).error(); },
      [&] { return outbox_discard(state, 1).error(); },
      [&] { return outbox_retry_failed(state, 1).error(); },
      [&] { return outbox_next_due(state, "s").error(); },
      [&] { return outbox_fail(state, "s", 1, "e").error(); },
      [&] { return outbox_retry(state, "s", 1, "e").error(); },
      [&] { return outbox_complete(state, "s", 1).error(); },
      [&] { return search_query(state, "q", std::nullopt).error(); },
      [&] { return search_rebuild(state).error(); },
  };
  // The position in the list is printed, as the calls have no names of their own.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto error = calls[i]();
    ASSERT_TRUE(error) << "call " << i;
    EXPECT_EQ(error->code, "offline.no_user") << "call " << i;
    EXPECT_EQ(error->message, "尚未登录,离线副本不可用") << "call " << i;
  }
}

TEST_F(Commands, UpsertIndexesEveryKindButHttp) {
  // All three titles hold "budget". The http row is stored and can be read back, but a search
  // finds only the note and the folder.
  ASSERT_TRUE(cache_upsert(state_,
                           {item("note", "n1", "budget review"), item("http", "GET /x", "budget review"),
                            item("folder", "f1", "budget folder")},
                           "U"));
  EXPECT_EQ(found(state_, "budget"), (Ids{"f1", "n1"}));
  // An empty list is accepted and changes nothing.
  ASSERT_TRUE(cache_upsert(state_, {}, std::nullopt));
  auto http = cache_get(state_, "http", "GET /x", std::nullopt);
  ASSERT_TRUE(http && *http);
}

TEST_F(Commands, FailedUpsertKeepsEarlierItemsUnindexed) {
  // The byte \xff is not valid UTF-8, so the payload of c cannot be written as JSON. The items
  // before it, a and b, are already stored, and d is not reached.
  auto r = cache_upsert(state_,
                        {item("note", "a", "alpha"), item("note", "b", "alpha"),
                         item("note", "c", "alpha", json::Value{{"bad", "\xff"}}), item("note", "d", "alpha")},
                        std::nullopt);
  expect_error(r, "store.json");
  EXPECT_EQ(ids_of(cache_list(state_, "note", std::nullopt)).size(), 2u);
  // The failed upsert returned before indexing, so a and b are in the replica but not found.
  EXPECT_TRUE(found(state_, "alpha").empty());
}

TEST_F(Commands, BodyBeforeItsItemMakesAPlaceholderThatTheItemFillsIn) {
  // No row n1 exists yet. The body is kept on a placeholder with an empty title and a null
  // payload, and can be searched at once.
  ASSERT_TRUE(cache_set_body(state_, "note", "n1", "the transcript mentions kangaroos", "U"));
  auto placeholder = *cache_get(state_, "note", "n1", std::nullopt);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->item.title, "");
  EXPECT_EQ(placeholder->item.payload, nullptr);
  EXPECT_EQ(placeholder->body, "the transcript mentions kangaroos");
  EXPECT_GT(placeholder->synced_at, 0);
  EXPECT_EQ(found(state_, "kangaroos"), Ids{"n1"});

  auto full = item("note", "n1", "zoo visit");
  full.parent_id = "f1";
  // The item carries no body, and the one stored earlier must survive. Finding both "kangaroos"
  // and "zoo" afterwards shows that the index read the merged row from the store.
  ASSERT_TRUE(cache_upsert(state_, {full}, std::nullopt));
  auto filled = *cache_get(state_, "note", "n1", std::nullopt);
  EXPECT_EQ(filled->item.title, "zoo visit");
  EXPECT_EQ(filled->item.parent_id, "f1");
  EXPECT_EQ(filled->body, "the transcript mentions kangaroos");
  EXPECT_EQ(found(state_, "kangaroos"), Ids{"n1"});
  EXPECT_EQ(found(state_, "zoo"), Ids{"n1"});
}

TEST_F(Commands, DeleteAndReconcileLeaveTheIndex) {
  ASSERT_TRUE(cache_upsert(state_, {item("note", "n1", "memo one"), item("note", "n2", "memo two")}, std::nullopt));
  ASSERT_TRUE(cache_delete(state_, "note", "n1", std::nullopt));
  // An id without a row is no error, and n2 is left alone.
  ASSERT_TRUE(cache_delete(state_, "note", "missing", "U"));
  EXPECT_EQ(found(state_, "memo"), Ids{"n2"});

  // An empty remote list says that nothing is left on the other side, so n2, the one remaining
  // local note, is deleted and named in the answer.
  auto removed = cache_reconcile(state_, "note", std::nullopt, {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, Ids{"n2"});
  EXPECT_TRUE(found(state_, "memo").empty());
  EXPECT_TRUE(ids_of(cache_list(state_, "note", std::nullopt)).empty());
}

TEST_F(Commands, PushedChangesShowInTheReplicaAtOnce) {
  auto n1 = item("note", "n1", "old title");
  n1.parent_id = "f1";
  ASSERT_TRUE(cache_upsert(state_, {n1, item("note", "n2", "second")}, std::nullopt));

  struct Case {
    std::string op;
    json::Value payload;
    std::optional<std::string> parent;
    std::string title;
  };
  // Each case starts from the row the one before left. The first moves n1 from f1 to f2; a
  // parentId that is not a string then clears the parent. "Move" is not "move", so f3 is ignored.
  // A title of 5 is ignored too, a text title is taken, and an http entry changes nothing in the
  // row.
  const Case cases[] = {
      {"move", {{"parentId", "f2"}}, "f2", "old title"},
      {"move", {{"parentId", 7}}, std::nullopt, "old title"},
      {"Move", {{"parentId", "f3"}}, std::nullopt, "old title"},
      {"rename", {{"title", 5}}, std::nullopt, "old title"},
      {"rename", {{"title", "new title"}}, std::nullopt, "new title"},
      {"http", {{"title", "ignored"}}, std::nullopt, "new title"},
  };
  std::int64_t last_seq = 0;
  for (const auto& c : cases) {
    auto seq = outbox_push(state_, "note", "n1", c.op, c.payload, "U");
    ASSERT_TRUE(seq) << c.op;
    // Sequence numbers must grow, as the drain takes entries in that order.
    EXPECT_GT(*seq, last_seq);
    last_seq = *seq;
    auto row = *cache_get(state_, "note", "n1", std::nullopt);
    EXPECT_EQ(row->item.parent_id, c.parent) << c.op << " " << c.payload.dump();
    EXPECT_EQ(row->item.title, c.title) << c.op << " " << c.payload.dump();
  }
  // A local rename is not reindexed.
  EXPECT_EQ(found(state_, "old"), Ids{"n1"});

  // A pushed delete hides the row from the list and shows it among the deleted ones. Discarding
  // the entry undoes that.
  auto deleting = outbox_push(state_, "note", "n2", "delete", nullptr, std::nullopt);
  ASSERT_TRUE(deleting);
  EXPECT_EQ(ids_of(cache_list(state_, "note", std::nullopt)), Ids{"n1"});
  EXPECT_EQ(ids_of(cache_list_deleted(state_, "note")), Ids{"n2"});
  ASSERT_TRUE(outbox_discard(state_, *deleting));
  EXPECT_TRUE(ids_of(cache_list_deleted(state_, "note")).empty());

  // Completing the delete takes its entry out of the queue but leaves the row among the locally
  // deleted. The count below is therefore just the six cases, with neither delete in it.
  auto sent = outbox_push(state_, "note", "n2", "delete", nullptr, std::nullopt);
  ASSERT_TRUE(outbox_complete(state_, session_, *sent));
  EXPECT_EQ(ids_of(cache_list_deleted(state_, "note")), Ids{"n2"});
  EXPECT_EQ(*outbox_count(state_), std::size(cases));
}

TEST_F(Commands, DrainStepsFollowTheQueue) {
  // Two entries for the same target and op stay separate, and the older one is due first.
  auto first = *outbox_push(state_, "http", "/files", "http", json::Value{{"method", "PUT"}}, std::nullopt);
  auto second = *outbox_push(state_, "http", "/files", "http", json::Value{{"method", "POST"}}, std::nullopt);
  auto due = *outbox_next_due(state_, session_);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->seq, first);

  // After a retry the first entry waits for a later time, and the second is not offered ahead of
  // it.
  ASSERT_TRUE(outbox_retry(state_, session_, first, "timed out"));
  EXPECT_EQ(*outbox_next_due(state_, session_), std::nullopt);
  ASSERT_TRUE(outbox_fail(state_, session_, first, "bad request"));
  auto failed = *outbox_list_failed(state_);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].last_error, "bad request");
  // Brought back from the failed list, the first entry is due at once and again comes before the
  // second.
  ASSERT_TRUE(outbox_retry_failed(state_, first));
  EXPECT_EQ((*outbox_next_due(state_, session_))->seq, first);
  ASSERT_TRUE(outbox_complete(state_, session_, first));
  EXPECT_EQ((*outbox_next_due(state_, session_))->seq, second);
  EXPECT_EQ(outbox_list(state_, "U")->size(), 1u);

  const std::string missing = "找不到记录:outbox/999";
  // Failing or retrying an unknown entry reports that it was not found, while completing,
  // discarding or reviving one succeeds with nothing to do.
  expect_error(outbox_fail(state_, session_, 999, "e"), "store.not_found", missing);
  expect_error(outbox_retry(state_, session_, 999, "e"), "store.not_found", missing);
  EXPECT_TRUE(outbox_complete(state_, session_, 999));
  EXPECT_TRUE(outbox_retry_failed(state_, 999));
  EXPECT_TRUE(outbox_discard(state_, 999));
  // Entry second does exist; the session guard refuses before the store is asked.
  expect_error(outbox_complete(state_, "other-session", second), "offline.stale_session", "离线会话已切换");
}

TEST_F(Commands, UserWithoutIndexSearchesNothingAndRebuildsNothing) {
  // Installs a context by hand, with a null searcher, instead of going through offline_open_user.
  // The ticket is still needed, since install compares it.
  auto opening = state_.begin_open("V");
  auto store = store::Store::open(users() / "V" / "replica.db");
  ASSERT_TRUE(store);
  ASSERT_TRUE(state_.install(opening.ticket,
                             std::make_shared<const UserCtx>(UserCtx{"V", "s", users() / "V", *store, nullptr})));
  ASSERT_TRUE(cache_upsert(state_, {item("note", "n1", "anything")}, std::nullopt));
  EXPECT_EQ(search_query(state_, "anything", std::nullopt)->size(), 0u);
  EXPECT_TRUE(search_rebuild(state_));
}

TEST_F(Commands, RebuildBringsBackWhatTheIndexLost) {
  ASSERT_TRUE(cache_upsert(state_, {item("note", "n1", "retro notes"), item("http", "h", "retro")}, std::nullopt));
  // Empties the index directly, behind the commands, so the replica still holds both rows.
  ASSERT_TRUE(ctx()->searcher->clear());
  ASSERT_TRUE(ctx()->searcher->commit());
  EXPECT_TRUE(found(state_, "retro").empty());
  // The rebuild reads the whole replica, but the http row with the same word stays out of the
  // index.
  ASSERT_TRUE(search_rebuild(state_));
  EXPECT_EQ(found(state_, "retro"), Ids{"n1"});
}

}  // namespace
}  // namespace ostrel::offline::testing
