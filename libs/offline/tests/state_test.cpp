/*
 * Checks which user ids are accepted, what the guards answer with and without an open user, which
 * pending opens may still install, and how folder leases exclude each other. An open takes two
 * steps here: begin_open hands out a ticket, and install puts a context in place only while that
 * ticket has not been overtaken. The contexts are built by hand with null pointers, so these tests
 * open no store.
 */
#include "ostrel/offline/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace ostrel::offline {
namespace {

using namespace std::chrono_literals;

UserCtxRef ctx_of(std::string user, std::string session) {
  return std::make_shared<const UserCtx>(UserCtx{std::move(user), std::move(session), {}, nullptr, nullptr});
}

void expect_refused(const OfflineResult<UserCtxRef>& r, std::string_view code, std::string_view message) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), code);
  EXPECT_EQ(r.error().message(), message);
}

TEST(UserId, ValidationTable) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The lengths 128 and 129 pin both sides of the limit. The last id is given its length of 3
  // because a plain literal would end at the NUL and test only "a".
  const Case cases[] = {
      {std::string(128, 'a'), true},
      {"User-42_x", true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a/b", false},
      {"a.b", false},
      {"..", false},
      {"a b", false},
      {"ä", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto r = validate_user_id(c.id);
    EXPECT_EQ(r.has_value(), c.ok) << c.id;
    if (!r) {
      EXPECT_EQ(r.error().code(), "offline.bad_user_id");
      EXPECT_EQ(r.error().message(), "用户 ID 含非法字符");
    }
  }
}

TEST(Guards, RefuseWithoutUserAndForOtherSessionOrOwner) {
  OfflineState state;
  for (auto r : {state.current(), state.current_session("s"), state.for_owner("a")}) {
    expect_refused(r, "offline.no_user", "尚未登录,离线副本不可用");
  }
  EXPECT_EQ(current_user_id(state), std::nullopt);

  auto opening = state.begin_open("A");
  ASSERT_TRUE(state.install(opening.ticket, ctx_of("A", "s1")));
  EXPECT_EQ(current_user_id(state), "A");
  EXPECT_TRUE(state.current_session("s1"));
  // Without an owner the guard accepts whichever user is open; the last check below shows that a
  // named owner is compared by case.
  EXPECT_TRUE(state.for_owner(std::nullopt));
  EXPECT_TRUE(state.for_owner("A"));
  expect_refused(state.current_session("s2"), "offline.stale_session", "离线会话已切换");
  expect_refused(state.for_owner("B"), "offline.stale_session", "离线账号已切换");
  expect_refused(state.for_owner("a"), "offline.stale_session", "离线账号已切换");
}

TEST(Guards, ReferenceOutlivesReplacement) {
  OfflineState state;
  ASSERT_TRUE(state.install(state.begin_open("A").ticket, ctx_of("A", "s1")));
  auto held = *state.current();
  ASSERT_TRUE(state.install(state.begin_open("B").ticket, ctx_of("B", "s2")));
  state.close();
  EXPECT_EQ(held->user_id, "A");
  // A count of one proves that the state dropped its own reference, leaving the held context alive
  // through this pointer alone.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(Lifecycle, OvertakenOpensInstallNothing) {
  OfflineState state;
  auto a = state.begin_open("A");
  state.close();
  // The close overtakes an open that has installed nothing yet, so its ticket is already dead.
  EXPECT_FALSE(state.still_current(a.ticket, "A"));
  EXPECT_FALSE(state.install(a.ticket, ctx_of("A", "s1")));
  EXPECT_FALSE(state.current());

  auto first = state.begin_open("A");
  auto second = state.begin_open("B");
  EXPECT_TRUE(state.install(second.ticket, ctx_of("B", "s2")));
  // The older open finishes last and must not replace B, although its context is complete.
  EXPECT_FALSE(state.install(first.ticket, ctx_of("A", "s1")));
  EXPECT_EQ(current_user_id(state), "B");

  // A clear overtakes only the opens of its own user.
  auto c = state.begin_open("C");
  state.close_user("D");
  EXPECT_TRUE(state.still_current(c.ticket, "C"));
  state.close_user("C");
  EXPECT_FALSE(state.install(c.ticket, ctx_of("C", "s3")));
  EXPECT_EQ(current_user_id(state), "B");

  // Opening the user who is already open answers the installed context, here still session s2.
  auto again = state.begin_open("B");
  ASSERT_TRUE(again.already_open);
  EXPECT_EQ(again.already_open->session, "s2");
  state.close_user("B");
  EXPECT_FALSE(state.current());
}

TEST(Lifecycle, FolderLeaseExcludesTheSameUserOnly) {
  OfflineState state;
  auto a = state.lock_folder("A", 1s);
  ASSERT_TRUE(a);
  EXPECT_FALSE(state.lock_folder("A", 20ms));
  EXPECT_TRUE(state.lock_folder("B", 20ms));

  bool waited = false;
  // The long bound keeps a slow machine from failing the test; the wait ends as soon as the lease
  // is released.
  std::thread waiter([&] { waited = state.lock_folder("A", 30s).has_value(); });
  std::this_thread::sleep_for(20ms);
  // Dropping the lease is what frees the folder. The flag is read only after the join, so the
  // threads do not race on it.
  a.reset();
  waiter.join();
  EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace ostrel::offline
