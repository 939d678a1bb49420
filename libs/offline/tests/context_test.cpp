/*
 * Tests opening, switching, closing and clearing users on real folders and SQLite files, including
 * operations that overlap and files that are damaged. To stop an operation at a known point, some
 * tests hold a database connection or lock the database from outside, then wait until a lease or a
 * reference count shows how far the other task has come. Others put a plain file where a folder
 * belongs or overwrite a page, then open the user again and look at what was recovered.
 */
#include "fixture.hpp"
#include "ostrel/offline/outbox_commands.hpp"
#include "ostrel/offline/replica_commands.hpp"
#include "ostrel/offline/search_commands.hpp"
#include "ostrel/search/index_searcher.hpp"

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

namespace ostrel::offline::testing {
namespace {

using namespace std::chrono_literals;

store::ReplicaItem note(std::string id, std::string title) {
  store::ReplicaItem item;
  item.kind = "note";
  item.id = std::move(id);
  item.title = std::move(title);
  item.payload = json::Value::object();
  return item;
}

// Polls `done` until it holds or a generous bound passes.
template <class Pred>
bool eventually(Pred done) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return done();
}

using Context = OfflineFixture;

TEST_F(Context, SwitchingUsersKeepsTheirDataAndSessionsApart) {
  const auto a_session = open("A");
  // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(
      std::regex_match(a_session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Opening the user who is already open answers with the running session and builds no new
  // context.
  EXPECT_EQ(open("A"), a_session);
  ASSERT_TRUE(cache_upsert(state_, {note("n1", "from A")}, "A"));
  // The rename also changes A's local row at once, which is why the title read after the return to
  // A is "A2".
  ASSERT_TRUE(outbox_push(state_, "note", "n1", "rename", json::Value{{"title", "A2"}}, "A"));

  const auto b_session = open("B");
  EXPECT_NE(b_session, a_session);
  EXPECT_EQ(current_user_id(state_), "B");
  // A stale session and a stale owner give the same code, so the message is compared to tell which
  // guard refused.
  expect_error(outbox_next_due(state_, a_session), "offline.stale_session", "离线会话已切换");
  expect_error(cache_get(state_, "note", "n1", "A"), "offline.stale_session", "离线账号已切换");
  expect_error(outbox_push(state_, "note", "n1", "delete", nullptr, "A"), "offline.stale_session", "离线账号已切换");
  EXPECT_EQ(*cache_get(state_, "note", "n1", std::nullopt), std::nullopt);
  // A's unsent rename waits in A's own database and must not be counted for B.
  EXPECT_EQ(*outbox_count(state_), 0u);
  EXPECT_EQ(*outbox_next_due(state_, b_session), std::nullopt);

  EXPECT_TRUE(stdfs::exists(users() / "A" / "replica.db"));
  EXPECT_TRUE(stdfs::exists(users() / "B" / "replica.db"));
  const auto a_again = open("A");
  // The data is kept but the session is new, so a drain step still holding A's first session stays
  // refused.
  EXPECT_NE(a_again, a_session);
  auto kept = cache_get(state_, "note", "n1", "A");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->item.title, "A2");
}

TEST_F(Context, CloseLeavesNoUserAndReopenDrawsANewSession) {
  // Closing with no user open is allowed.
  offline_close_user(state_);
  const auto first = open("A");
  offline_close_user(state_);
  expect_error(search_query(state_, "x", std::nullopt), "offline.no_user", "尚未登录,离线副本不可用");
  // With nobody open the answer is no_user; a session is called stale only when another context is
  // open.
  expect_error(outbox_next_due(state_, first), "offline.no_user");
  EXPECT_NE(open("A"), first);
}

TEST_F(Context, OpenGivesOwnerlessRecordingsToThatUserOnce) {
  for (auto id : {"r1", "r2", "r3"}) {
    // No owner is given, so the first open to be installed claims all three.
    ASSERT_TRUE(global_->insert_recording_for({id, "t", "mic", 1, (data_ / id).string()}, std::nullopt));
  }
  open("A");
  // B's open finds nothing left to claim, and A's recordings stay with A.
  open("B");
  for (auto id : {"r1", "r2", "r3"}) {
    EXPECT_TRUE(*global_->get_recording_for(id, "A")) << id;
    EXPECT_FALSE(*global_->get_recording_for(id, "B")) << id;
    EXPECT_FALSE(*global_->get_recording_for(id, std::nullopt)) << id;
  }
}

TEST_F(Context, RefusedIdsAndFailedOpensChangeNothing) {
  const auto a_session = open("A");
  // Covers an empty id, a step out of the folder, a dot, a space and a length of 129. The id is
  // checked before a ticket is drawn or a user closed, so A stays open.
  for (const std::string& bad : std::vector<std::string>{"", "../A", "a.b", "a b", std::string(129, 'x')}) {
    expect_error(offline_open_user(state_, *global_, users(), bad), "offline.bad_user_id", "用户 ID 含非法字符");
    expect_error(offline_clear_user(state_, users(), bad), "offline.bad_user_id");
  }
  // A file where B's folder belongs: B's database cannot be created.
  std::ofstream(users() / "B") << "not a folder";
  // B passes the id check and draws a ticket, but fails before install. Drawing a ticket does not
  // by itself close A.
  auto b = offline_open_user(state_, *global_, users(), "B");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().code, "store.db");
  expect_error(offline_open_user(state_, *global_, std::unexpected(IoError::other("no data folder")), "C"), "io",
               "no data folder");
  EXPECT_EQ(current_user_id(state_), "A");
  EXPECT_EQ(ctx()->session, a_session);
}

TEST_F(Context, ClearDeletesTheFolderAndClosesOnlyThatUser) {
  open("A");
  ASSERT_TRUE(cache_upsert(state_, {note("n1", "x")}, std::nullopt));
  open("B");
  // A's folder goes while B is open; the clear must leave B's context in place.
  ASSERT_TRUE(offline_clear_user(state_, users(), "A"));
  EXPECT_FALSE(stdfs::exists(users() / "A"));
  EXPECT_EQ(current_user_id(state_), "B");

  ASSERT_TRUE(offline_clear_user(state_, users(), "B"));
  EXPECT_FALSE(stdfs::exists(users() / "B"));
  EXPECT_FALSE(state_.current());
  // There is no folder to delete, which counts as success.
  EXPECT_TRUE(offline_clear_user(state_, users(), "never-opened"));

  // A starts again on an empty database, so n1 is gone.
  open("A");
  EXPECT_EQ(*cache_get(state_, "note", "n1", "A"), std::nullopt);
}

TEST_F(Context, SwitchDuringAnOperationFinishesItOnTheFirstUsersFiles) {
  open("A");
  // Two references now exist: this one and the one in the state.
  const auto a = ctx();
  std::future<CommandResult<void>> upsert;
  {
    // The upsert passes its guard, then waits for A's database while B is opened.
    auto busy = a->store->conn();
    upsert = std::async(std::launch::async, [&] { return cache_upsert(state_, {note("late", "written late")}, "A"); });
    // The guard inside cache_upsert takes a third reference. A count above 2 therefore shows that
    // the upsert has got hold of A's context, and B may be opened.
    ASSERT_TRUE(eventually([&] { return a.use_count() > 2; }));
    open("B");
  }
  // The connection was given back at the end of the block, so the upsert can now finish. Both its
  // store write and its indexing must have gone to A.
  ASSERT_TRUE(upsert.get());
  EXPECT_EQ(*cache_get(state_, "note", "late", std::nullopt), std::nullopt);
  EXPECT_TRUE(*a->store->get_replica("note", "late"));
  EXPECT_EQ(a->searcher->search("late", 10)->size(), 1u);
  EXPECT_EQ(search_query(state_, "late", std::nullopt)->size(), 0u);
}

TEST_F(Context, OpenOvertakenByACloseInstallsNothing) {
  // A's database is locked by another connection, so the open waits inside its folder
  // work, after it began and before it could install its context.
  stdfs::create_directories(users() / "A");
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open((users() / "A" / "replica.db").c_str(), &blocker), SQLITE_OK);
  // The exclusive transaction keeps the other connection out of the database until the ROLLBACK
  // below.
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN EXCLUSIVE; CREATE TABLE t (x);", nullptr, nullptr, nullptr), SQLITE_OK);

  auto opening = std::async(std::launch::async, [&] { return offline_open_user(state_, *global_, users(), "A"); });
  // A wait of zero fails once the open holds A's lease. Until then a lease taken here is released
  // at the end of the expression, so it does not keep the open out.
  ASSERT_TRUE(eventually([&] { return !state_.lock_folder("A", 0ms).has_value(); }));
  // Draws a higher ticket than the open's. Whether the open then stops at still_current or at
  // install, the error is the same.
  offline_close_user(state_);
  sqlite3_exec(blocker, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);

  expect_error(opening.get(), "offline.stale_session", "离线会话已切换");
  EXPECT_FALSE(state_.current());
}

TEST_F(Context, IndexIsFilledWhenNewAndRepairedWhenBroken) {
  open("A");
  ASSERT_TRUE(cache_upsert(state_, {note("n1", "quarterly planning")}, std::nullopt));
  offline_close_user(state_);

  // No index folder: the new index is filled from the replica at open.
  stdfs::remove_all(users() / "A" / "index");
  // The replica was not touched, so its rows are there to fill the new index.
  open("A");
  EXPECT_EQ(search_query(state_, "planning", std::nullopt)->size(), 1u);
  offline_close_user(state_);

  // A file where the index folder belongs: it is deleted and the index rebuilt.
  stdfs::remove_all(users() / "A" / "index");
  std::ofstream(users() / "A" / "index") << "garbage";
  open("A");
  EXPECT_TRUE(stdfs::is_directory(users() / "A" / "index"));
  EXPECT_EQ(search_query(state_, "quarterly", std::nullopt)->size(), 1u);
}

// The page of the replica table in the middle of the file, as SQLite's page
// statistics give it.
std::int64_t middle_replica_page(const stdfs::path& file) {
  auto conn = sqlite::Connection::open(file, 1000);
  // Leaf pages hold the rows themselves, so damage to one of them hits replica data.
  auto stmt = conn->prepare("SELECT pageno FROM dbstat WHERE name = 'replica' AND pagetype = 'leaf' ORDER BY pageno");
  std::vector<std::int64_t> leaves;
  while (*stmt->step()) leaves.push_back(stmt->int64(0));
  // With at least three leaves the middle one is neither the first nor the last; of five, index 2
  // is taken.
  EXPECT_GE(leaves.size(), 3u);
  return leaves.at(leaves.size() / 2);
}

// A damaged replica is a cache of the service: it is set aside and the user's context
// opens on a new one. The change not yet sent is still waiting in the new one, and the
// index answers from the new replica, not from the one set aside.
TEST_F(Context, DamagedReplicaKeepsItsOutboxAndItsIndexGoesWithIt) {
  open("A");
  std::vector<store::ReplicaItem> notes;
  // Each title has 310 characters, so 100 of them come to 31,000 bytes, more than seven pages of
  // 4096, and the table spreads over several leaves.
  for (int i = 0; i < 100; ++i) notes.push_back(note("n" + std::to_string(i), "quarterly " + std::string(300, 'q')));
  ASSERT_TRUE(cache_upsert(state_, notes, std::nullopt));
  ASSERT_TRUE(outbox_push(state_, "note", "n1", "rename", json::Value{{"title", "renamed offline"}}, "A"));
  // All 100 notes match, but a search without a limit returns 20.
  ASSERT_EQ(search_query(state_, "quarterly", std::nullopt)->size(), 20u);
  // Lets go of the context, so the database is closed before its file is overwritten.
  offline_close_user(state_);
  const auto file = users() / "A" / "replica.db";
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1 and taken as 4096 bytes long: page 5 begins at 4 * 4096 = 16384.
    // Exactly one page is overwritten.
    f.seekp((middle_replica_page(file) - 1) * 4096);
    f << std::string(4096, 'Z');
  }

  open("A");
  EXPECT_EQ(*outbox_count(state_), 1u) << "the unsent change is carried into the new replica";
  auto waiting = outbox_list(state_, std::nullopt);
  ASSERT_TRUE(waiting && waiting->size() == 1);
  EXPECT_EQ((*waiting)[0].target_id, "n1");
  EXPECT_EQ(*cache_get(state_, "note", "n2", std::nullopt), std::nullopt) << "the replica comes back from the service";
  EXPECT_TRUE(search_query(state_, "quarterly", std::nullopt)->empty()) << "nothing of the set-aside replica is found";

  // The notice is read from the global store. It names the file, how many outbox entries were
  // saved and where the damaged file went: it still exists, inside A's own folder.
  auto notice = global_->get_setting<json::Value>(store::kSetAsideNoticeKey);
  ASSERT_TRUE(notice && *notice);
  EXPECT_EQ((**notice)["file"], "replica.db");
  EXPECT_EQ((**notice)["saved"]["outbox"], 1);
  const stdfs::path moved = (**notice)["movedTo"].get<std::string>();
  EXPECT_EQ(moved.parent_path(), users() / "A");
  EXPECT_TRUE(stdfs::exists(moved));
}

}  // namespace
}  // namespace ostrel::offline::testing
