// The offline replica, its search and outbox, and the audio cache through the real app
// and bridge: a user's whole offline session, and downloads against a server that
// never answers while the other commands, and the clip the user plays, go on being answered.
#include "script_run.hpp"

#include "ostrel/base/http_multi.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstdio>

namespace ostrel::e2e {
namespace {

// Each test writes a session as a JSON array of named steps, hands it to ScriptRun::start in one
// go, and then reads the outcomes back by step name. The order of the array is part of the test,
// since later steps rely on the replica state and the answers left by earlier ones. The two load
// tests add a loopback server whose handlers block on a gate. They check the foreground answers
// while the gate is shut, then open it and collect the report of each background download.
json::Value step(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return script_step(name, command, std::move(args));
}

// Marks a step whose report is later read for its "ms" field; the step itself is otherwise
// unchanged.
json::Value timed(json::Value step) {
  step["timed"] = true;
  return step;
}

// Each repetition reports under its own name, the step's name plus "-" and an index from 0:
// "fetch" with a repeat of 60 gives fetch-0 to fetch-59. The index also replaces "{i}" in the
// arguments, so arguments without it are the same in each repetition.
json::Value in_background(json::Value step, int repeat) {
  step["background"] = true;
  step["repeat"] = repeat;
  return step;
}

// A step's value, which must have been answered, and the sorted ids of a search's hits.
json::Value value(ScriptRun& run, const std::string& name) {
  // A failed step is recorded by EXPECT and the test goes on, because ASSERT cannot be used in a
  // function that returns a value. A null result therefore counts as an answer only together with
  // the "ok" check.
  auto r = run.report(name);
  EXPECT_EQ(r["ok"], true) << name << ": " << r.dump();
  return r["value"];
}

// Sorting makes the comparison independent of the search's ranking, while duplicates are kept, so
// a hit returned twice fails the test.
std::vector<std::string> hit_ids(ScriptRun& run, const std::string& name) {
  std::vector<std::string> ids;
  for (const auto& hit : value(run, name)) ids.push_back(hit["id"].get<std::string>());
  std::sort(ids.begin(), ids.end());
  return ids;
}

using Ids = std::vector<std::string>;

TEST(OfflineSession, OpenUpsertSearchQueueDrainAndClose) {
  // The http item shares the word "budget" with n2, so it would show up if a search matched on one
  // word alone, or if listing notes ignored the kind.
  json::Value items = json::Value::array({
      {{"kind", "note"}, {"id", "n1"}, {"title", "ΟΔΟΣ 周会纪要"}, {"payload", {{"size", 1}}}},
      {{"kind", "note"}, {"id", "n2"}, {"title", "budget review"}, {"payload", nullptr}, {"parentId", "f1"}},
      {{"kind", "http"}, {"id", "GET /notes"}, {"title", "budget"}, {"payload", {{"cached", true}}}},
  });
  ScriptRun run;
  // "$open" and "$push" stand for the values those earlier steps answered: the session id and the
  // queued entry's number. The searches run before the push because pushing the delete takes n2
  // out of the live notes.
  run.start(json::Value::array({
      step("open", "offline_open_user", {{"userId", "u1"}}),
      step("upsert", "cache_upsert", {{"items", items}, {"owner", "u1"}}),
      step("body", "cache_set_body", {{"kind", "note"}, {"id", "n2"}, {"body", "the kangaroo numbers"}}),
      step("greek-lower", "search_query", {{"query", "οδος"}}),
      step("greek-upper", "search_query", {{"query", "ΟΔΟΣ"}}),
      step("nul", "search_query", {{"query", std::string("budget\0kangaroo", 15)}}),
      step("push", "outbox_push",
           {{"kind", "note"}, {"targetId", "n2"}, {"op", "delete"}, {"payload", nullptr}, {"owner", "u1"}}),
      step("push-other-owner", "outbox_push",
           {{"kind", "note"}, {"targetId", "n1"}, {"op", "delete"}, {"payload", nullptr}, {"owner", "u2"}}),
      step("listed", "cache_list", {{"kind", "note"}}),
      step("deleted", "cache_list_deleted", {{"kind", "note"}}),
      step("due", "outbox_next_due", {{"session", "$open"}}),
      step("stale", "outbox_next_due", {{"session", "not-the-session"}}),
      step("complete", "outbox_complete", {{"session", "$open"}, {"seq", "$push"}}),
      step("drained", "outbox_next_due", {{"session", "$open"}}),
      step("count", "outbox_count"),
      step("close", "offline_close_user"),
      step("closed", "search_query", {{"query", "budget"}}),
  }));

  EXPECT_EQ(value(run, "open").get<std::string>().size(), 36u);
  EXPECT_EQ(value(run, "upsert"), nullptr);
  // The lower-case query ends in the final sigma ς, whereas lowering Σ letter by letter gives σ,
  // so this match needs both forms treated as one letter.
  EXPECT_EQ(hit_ids(run, "greek-lower"), Ids{"n1"});
  EXPECT_EQ(hit_ids(run, "greek-upper"), Ids{"n1"});
  // The query's length is given as 15 (6 + 1 + 8) because a plain literal would end at the NUL and
  // search for "budget" alone.
  EXPECT_EQ(hit_ids(run, "nul"), Ids{"n2"});  // budget in the title, kangaroo in the body
  EXPECT_TRUE(value(run, "push").is_number_integer());
  // The open user is u1, so a push for u2 is refused and must leave no trace: n1 stays listed
  // below and the final count is 0.
  EXPECT_EQ(run.report("push-other-owner")["error"]["code"], "offline.stale_session");

  // No step deletes n2 directly. Queuing its "delete" is what moves it from the listed notes to
  // the deleted ones, with its body kept.
  auto listed = value(run, "listed");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "n1");
  auto deleted = value(run, "deleted");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]["id"], "n2");
  EXPECT_EQ(deleted[0]["body"], "the kangaroo numbers");

  auto due = value(run, "due");
  EXPECT_EQ(due["seq"], value(run, "push"));
  EXPECT_EQ(due["op"], "delete");
  EXPECT_EQ(due["state"], "pending");
  EXPECT_EQ(run.report("stale")["error"]["message"], "离线会话已切换");
  EXPECT_EQ(value(run, "complete"), nullptr);
  // An empty outbox answers null as a success, not an error.
  EXPECT_EQ(value(run, "drained"), nullptr);
  EXPECT_EQ(value(run, "count"), 0);
  EXPECT_EQ(value(run, "close"), nullptr);
  EXPECT_EQ(run.report("closed")["error"]["code"], "offline.no_user");
}

// Audio downloads against a server that holds every request: however many wait, the
// replica, the search and the network probe keep answering. The server lets go only
// after the page has reported the other commands, so they were answered while every
// download still hung.
TEST(AudioCacheUnderLoad, StalledDownloadsLeaveTheOtherCommandsAnswered) {
  // The gate and the counter are declared before the server because its handlers hold references
  // to them, and locals are destroyed in reverse order.
  testing::Gate release;
  std::atomic<int> held{0};
  testing::Loopback<> srv;
  srv.server.Get("/audio/.*", [&](const httplib::Request&, httplib::Response& res) {
    ++held;
    release.wait(std::chrono::seconds(120));
    res.status = 404;
  });
  srv.server.Get("/api", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.start();

  // The distinct downloads each want their own file, while the shared ones all ask for the same id
  // and URL, which covers several callers waiting on one file.
  constexpr int kDistinct = 60, kShared = 10;
  ScriptRun run;
  run.start(json::Value::array({
      step("open", "offline_open_user", {{"userId", "u1"}}),
      step("upsert", "cache_upsert",
           {{"items",
             json::Value::array({{{"kind", "note"}, {"id", "n1"}, {"title", "budget"}, {"payload", nullptr}}})}}),
      in_background(step("fetch", "audio_cache_fetch", {{"fileId", "f{i}"}, {"url", srv.url("/audio/f{i}")}}),
                    kDistinct),
      in_background(step("shared", "audio_cache_fetch", {{"fileId", "same"}, {"url", srv.url("/audio/same")}}),
                    kShared),
      json::Value{{"sleepMs", 1500}},  // the downloads reach the server meanwhile
      timed(step("search", "search_query", {{"query", "budget"}})),
      timed(step("list", "cache_list", {{"kind", "note"}})),
      timed(step("status", "audio_cache_status")),
      timed(step("probe", "net_start", {{"url", srv.url("/api")}})),
      timed(step("search-again", "search_query", {{"query", "budget"}})),
  }));

  // Every fetch still hangs: none has been answered.
  EXPECT_GE(held.load(), 1);
  // This must be read before the gate opens, since afterwards the downloads do report.
  const auto log = run.app->log_text();
  EXPECT_EQ(log.find("E2E fetch-"), std::string::npos);
  EXPECT_EQ(log.find("E2E shared-"), std::string::npos);
  EXPECT_EQ(hit_ids(run, "search"), Ids{"n1"});
  EXPECT_EQ(value(run, "list").size(), 1u);
  EXPECT_EQ(value(run, "status")["totalBytes"], 0);
  // Only the field's presence is checked, not its value: /api is on the same server as the held
  // downloads, which may be occupying its threads.
  EXPECT_TRUE(value(run, "probe").contains("online"));
  // The times are printed for information and have no limit here; what counts is that the answers
  // came while the gate was shut.
  for (const auto* name : {"search", "list", "status", "probe", "search-again"})
    std::printf("%s answered in %.1f ms while %d downloads hung\n", name, run.report(name)["ms"].get<double>(),
                held.load());

  release.open();
  for (int i = 0; i < kDistinct; ++i) {
    auto fetched = run.app->wait_for_report("fetch-" + std::to_string(i), std::chrono::seconds(60));
    ASSERT_TRUE(fetched) << i;
    EXPECT_EQ((*fetched)["error"]["message"], "HTTP 404") << i;
  }
  // Each of the ten callers for the same file must get its own failure report, not just the first.
  for (int i = 0; i < kShared; ++i) {
    auto fetched = run.app->wait_for_report("shared-" + std::to_string(i), std::chrono::seconds(60));
    ASSERT_TRUE(fetched) << i;
    EXPECT_EQ((*fetched)["error"]["code"], "audio_cache.download_failed") << i;
  }
}

// All the audio comes from one host, where many downloads hang: the clip the user presses
// Play on is fetched at once beside them, and a download the page cancels answers at once.
TEST(AudioCacheUnderLoad, PlayIsFetchedAtOnceBesideStalledDownloadsOfItsHostAndACancelAnswers) {
  testing::Gate release;
  std::atomic<int> held{0};
  testing::Loopback<> srv;
  // A held request occupies a server thread, so the pool must exceed the 70 stalled downloads for
  // the clip to be served. It has to be set before the server starts, and the server takes
  // ownership of the pool.
  srv.server.new_task_queue = [] { return new httplib::ThreadPool(100); };
  srv.server.Get("/audio/f.*", [&](const httplib::Request&, httplib::Response& res) {
    ++held;
    release.wait(std::chrono::seconds(120));
    res.status = 404;
  });
  srv.server.Get("/audio/clip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'c'), "audio/mpeg");
  });
  srv.start();

  // Keep this at or above http::kConnectionsPerHost, so that the stalled downloads can fill the
  // host's allowance, and below the server's 100 threads.
  constexpr int kStalled = 70;
  ScriptRun run;
  run.start(json::Value::array({
      step("open", "offline_open_user", {{"userId", "u1"}}),
      in_background(step("fetch", "audio_cache_fetch", {{"fileId", "f{i}"}, {"url", srv.url("/audio/f{i}")}}),
                    kStalled),
      json::Value{{"sleepMs", 1500}},  // the downloads reach the host meanwhile
      timed(step("play", "audio_cache_fetch", {{"fileId", "clip"}, {"url", srv.url("/audio/clip")}})),
      step("lookup", "audio_cache_lookup", {{"fileId", "clip"}}),
      step("cancel", "audio_cache_cancel", {{"fileId", "f0"}}),
  }));

  // Shows that the host's usual connections were all taken, without which a quick answer for the
  // clip would prove nothing.
  EXPECT_GE(held.load(), static_cast<int>(http::kConnectionsPerHost));
  value(run, "play");
  EXPECT_LT(run.report("play")["ms"].get<double>(), 5000.0) << "far within the yield of the stalled ones";
  EXPECT_TRUE(value(run, "lookup").is_string());
  EXPECT_EQ(value(run, "cancel"), nullptr);
  std::printf("play answered in %.1f ms while %d downloads hung\n", run.report("play")["ms"].get<double>(),
              held.load());

  // The cancel step and the download it ends report separately. The gate is still shut here, so
  // only the cancel can have ended fetch-0.
  auto cancelled = run.app->wait_for_report("fetch-0", std::chrono::seconds(10));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["error"]["code"], "audio_cache.cancelled");
  // As a prefix, this also matches fetch-10 to fetch-19.
  EXPECT_EQ(run.app->log_text().find("E2E fetch-1"), std::string::npos) << "the others still hang";

  release.open();
  // Starts at 1 because fetch-0 has already reported its cancellation and gets no 404.
  for (int i = 1; i < kStalled; ++i) {
    auto fetched = run.app->wait_for_report("fetch-" + std::to_string(i), std::chrono::seconds(60));
    ASSERT_TRUE(fetched) << i;
    EXPECT_EQ((*fetched)["error"]["message"], "HTTP 404") << i;
  }
}

}  // namespace
}  // namespace ostrel::e2e
