/*
 * Drives the offline, cache, search and outbox commands through the command table with raw JSON,
 * against a real store in a temporary folder, and checks the envelopes that come back. The fixture
 * fills an app with the state the commands look up; send dispatches a call and returns a future,
 * and call is send plus the wait. Each test starts by opening user u1, and the later steps build
 * on what the earlier ones left in that user's replica.
 */
#include "offline.hpp"

#include "ostrel/base/ids.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

namespace ostrel::app {
namespace {

namespace stdfs = std::filesystem;

// The offline commands as the web application calls them, through the dispatcher.
class OfflineCommands : public ::testing::Test {
 protected:
  OfflineCommands() {
    // The last argument lets setenv replace a value already in the environment, so the test data
    // goes under data_ and not into the developer's own data folder.
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    host::AppConfig config;
    config.identifier = "io.ostrel.test";
    app_ = std::make_unique<host::App>(config);
    app_->states().manage(std::make_shared<ostrel::offline::OfflineState>());
    app_->states().manage(*store::Store::open(data_ / "ostrel.db"));
    offline::register_commands(table_);
  }
  // The body runs before the members are destroyed, so the folder goes while app_ still exists.
  ~OfflineCommands() override { stdfs::remove_all(data_); }

  // Blocks until the command replies; a command that never answers would hang the test here.
  json::Value call(std::string command, std::string_view args) {
    return *json::parse_strict(send(command, args).get());
  }

  // Dispatches the call as the UI thread does, without waiting for its answer.
  std::future<std::string> send(std::string command, std::string_view args) {
    // The callback shares ownership of the promise, so the promise survives this function when the
    // answer comes later. A promise takes one value: a second reply to the same call would throw.
    auto delivered = std::make_shared<std::promise<std::string>>();
    auto answer = delivered->get_future();
    host::Reply reply([delivered](std::string envelope) { delivered->set_value(std::move(envelope)); });
    EXPECT_TRUE(dispatch(table_, *app_, host::Call{command, *json::parse_strict(args), "main", reply})) << command;
    return answer;
  }

  // Initialised before the constructor body uses it. The fresh UUID gives every test its own
  // folder, so no replica carries over from another test or a parallel run.
  stdfs::path data_ = stdfs::temp_directory_path() / ("ostrel-app-offline-" + uuid_v4());
  std::unique_ptr<host::App> app_;
  CommandTable table_;
};

TEST_F(OfflineCommands, ServeTheWebApplicationsShapes) {
  auto session = call("offline_open_user", R"({"userId":"u1"})");
  ASSERT_TRUE(session["ok"]) << session.dump();
  EXPECT_EQ(session["value"].get<std::string>().size(), 36u);
  EXPECT_TRUE(stdfs::exists(data_ / "io.ostrel.test" / "users" / "u1" / "replica.db"));

  // One item is an object with named fields, the other an array read by position: parent "f1",
  // title "second", a null payload and 7 as remoteUpdatedAt, as the checks below confirm. The
  // object leaves out its parent.
  auto upsert =
      call("cache_upsert", R"({"items":[{"kind":"note","id":"n1","title":"weekly sync","payload":{"b":1,"a":2}},
                                                   ["note","n2","f1","second",null,7]],"owner":"u1"})");
  EXPECT_EQ(upsert.dump(), R"({"ok":true,"value":null})");
  auto entry = call("cache_get", R"({"kind":"note","id":"n2"})")["value"];
  std::vector<std::string> keys;
  for (const auto& [key, _] : entry.items()) keys.push_back(key);
  // Comparing vectors checks the order of the fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "parentId", "title", "payload", "remoteUpdatedAt", "body",
                                            "syncedAt", "locallyDeleted"}));
  EXPECT_EQ(entry["remoteUpdatedAt"], 7);
  // A null parentId means no filter rather than "without a parent": n2 has parent f1 and is still
  // counted, giving 2. Naming f1 leaves n2 alone.
  EXPECT_EQ(call("cache_list", R"({"kind":"note","parentId":null})")["value"].size(), 2u);
  EXPECT_EQ(call("cache_list", R"({"kind":"note","parentId":"f1"})")["value"].size(), 1u);

  auto hits = call("search_query", R"({"query":"weekly"})")["value"];
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["id"], "n1");

  // Pushing a delete also marks the cached entry, which is why cache_list_deleted finds n1
  // straight afterwards. The returned seq identifies this item in the steps that follow.
  auto seq = call("outbox_push", R"({"kind":"note","targetId":"n1","op":"delete","payload":null})")["value"];
  EXPECT_TRUE(seq.is_number_integer());
  EXPECT_EQ(call("cache_list_deleted", R"({"kind":"note"})")["value"][0]["id"], "n1");
  // Left without its closing brace so that each use can append its own error field.
  const std::string on_item = R"({"session":)" + session["value"].dump() + R"(,"seq":)" + seq.dump();
  EXPECT_EQ(call("outbox_next_due", R"({"session":)" + session["value"].dump() + "}")["value"]["seq"], seq);
  // A failed item stays in the outbox with its error text and can still be retried. After this one
  // failure and one retry, attempts is 1 and the item is still counted.
  EXPECT_EQ(call("outbox_fail", on_item + R"(,"error":"bad request"})")["value"], nullptr);
  EXPECT_EQ(call("outbox_list_failed", "{}")["value"][0]["lastError"], "bad request");
  EXPECT_EQ(call("outbox_retry", on_item + R"(,"error":"offline"})")["value"], nullptr);
  EXPECT_EQ(call("outbox_list", R"({"owner":"u1"})")["value"][0]["attempts"], 1);
  EXPECT_EQ(call("outbox_count", "{}")["value"], 1);
  // Discarding the pending delete also takes back its mark on the cache: n1 is no longer
  // locallyDeleted.
  EXPECT_EQ(call("outbox_discard", R"({"seq":)" + seq.dump() + "}")["value"], nullptr);
  EXPECT_EQ(call("cache_get", R"({"kind":"note","id":"n1","owner":"u1"})")["value"]["locallyDeleted"], false);
  // The cache holds n1 and n2 and the remote side names only n1, so the answer is n2.
  EXPECT_EQ(call("cache_reconcile", R"({"kind":"note","remoteIds":["n1"]})")["value"], json::Value{"n2"});

  // From here on no user is open, so commands that need a replica answer offline.no_user. Clearing
  // names its user and works without one being open.
  EXPECT_EQ(call("offline_close_user", "{}").dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(call("search_rebuild", "{}")["error"]["code"], "offline.no_user");
  EXPECT_EQ(call("offline_clear_user", R"({"userId":"u1"})").dump(), R"({"ok":true,"value":null})");
  EXPECT_FALSE(stdfs::exists(data_ / "io.ostrel.test" / "users" / "u1"));
}

// Argument errors arrive as a plain string in "error", while errors from the commands themselves
// are objects with a code. The checks use this difference to tell where a call was refused.
TEST_F(OfflineCommands, RefuseBadArgumentsBeforeTheBodyRuns) {
  ASSERT_TRUE(call("offline_open_user", R"({"userId":"u1"})")["ok"]);
  // In turn: an item array of five elements where the accepted one had six, an item object without
  // a title, a fractional seq, a negative limit, and a number among the ids.
  const char* refused[][2] = {
      {"cache_upsert", R"({"items":[["note","n1",null,"t",{}]]})"},
      {"cache_upsert", R"({"items":[{"kind":"note","id":"n1","payload":{}}]})"},
      {"outbox_complete", R"({"session":"s","seq":1.5})"},
      {"search_query", R"({"query":"x","limit":-1})"},
      {"cache_reconcile", R"({"kind":"note","remoteIds":[1]})"},
  };
  for (const auto& [command, args] : refused) {
    auto answer = call(command, args);
    ASSERT_TRUE(answer["error"].is_string()) << command << " " << args;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid args")) << answer.dump();
  }
  // Still empty, so neither refused upsert stored its note.
  EXPECT_EQ(call("cache_list", R"({"kind":"note"})")["value"], json::Value::array());
  // This id is a valid string, so it passes argument parsing and the command itself refuses it.
  // User ids become folder names under "users", and this one would lead out of there.
  EXPECT_EQ(call("offline_open_user", R"({"userId":"../etc"})")["error"]["code"], "offline.bad_user_id");
}

TEST_F(OfflineCommands, OpensClosesAndClearsTakeEffectInTheOrderTheyWereCalled) {
  // A close called right after an open: the open never installs its context after it.
  for (int i = 0; i < 20; ++i) {
    // Not awaited, so the open may still be at work when the close is dispatched. Timing decides
    // whether it succeeds or ends as stale_session; both are accepted, and the rounds give each a
    // chance to occur.
    auto open = send("offline_open_user", R"({"userId":"u1"})");
    EXPECT_EQ(call("offline_close_user", "{}")["ok"], true);
    auto opened = *json::parse_strict(open.get());
    if (!opened["ok"].get<bool>()) {
      EXPECT_EQ(opened["error"]["code"], "offline.stale_session") << opened.dump();
    }
    // Checked after the open has answered, so a context installed late would show up here.
    EXPECT_EQ(call("cache_list", R"({"kind":"note"})")["error"]["code"], "offline.no_user") << "round " << i;
  }

  // A clear called right before an open of the same user: the folder is deleted first,
  // then the user opens on a fresh replica.
  ASSERT_TRUE(call("offline_open_user", R"({"userId":"u1"})")["ok"]);
  // The old note is a marker: if a replica survived a clear, cache_list would return it. Each
  // round stores it again for the next one.
  ASSERT_TRUE(call("cache_upsert", R"({"items":[{"kind":"note","id":"n1","title":"old","payload":{}}]})")["ok"]);
  for (int i = 0; i < 20; ++i) {
    // Both calls are dispatched before either answer is awaited, so the test itself does not put
    // them in order.
    auto clear = send("offline_clear_user", R"({"userId":"u1"})");
    auto open = send("offline_open_user", R"({"userId":"u1"})");
    EXPECT_EQ(*json::parse_strict(clear.get()), json::Value({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ((*json::parse_strict(open.get()))["ok"], true) << "round " << i;
    EXPECT_TRUE(stdfs::exists(data_ / "io.ostrel.test" / "users" / "u1" / "replica.db")) << "round " << i;
    EXPECT_EQ(call("cache_list", R"({"kind":"note"})")["value"], json::Value::array()) << "round " << i;
    ASSERT_TRUE(call("cache_upsert", R"({"items":[{"kind":"note","id":"n1","title":"old","payload":{}}]})")["ok"]);
  }
}

}  // namespace
}  // namespace ostrel::app
