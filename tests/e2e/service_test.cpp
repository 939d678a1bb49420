// The web application against the service: the test build of web/ with its driver in the
// real client, the service's double (tests/peers/service) over HTTPS with a test-made CA,
// the OpenID Connect provider of the sign-in tests and, as the system browser, the stand-in
// that walks the provider and hands the callback back through the "ostrel" scheme.
#include "service_fixture.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

TEST_F(Service, SignInOpensASessionARenameQueuedOfflineIsSentOnceItIsBackAndSignOutEndsBoth) {
  auto steps = sign_in_steps();
  steps.push_back(report("signed-in"));
  // The service stops answering: the probe finds it gone and says so.
  steps.push_back(wait_text("You are offline.", 120'000));
  // What renaming the file does while the service is away.
  steps.push_back(
      invoke("outbox_push",
             {{"kind", "http"},
              {"targetId", "/api/files/n1"},
              {"op", "http"},
              {"payload", {{"method", "PATCH"}, {"url", "/api/files/n1"}, {"data", {{"title", "Weekly review"}}}}}},
             "queued"));
  AppProcess app(kWebApp, options(steps));
  ASSERT_TRUE(played(app, "signed-in"));
  EXPECT_EQ(double_.requests("POST /api/session"), 1) << "the tenant's token was traded for a session";
  EXPECT_EQ(provider_.count("/oidc/me"), 1) << "the double checked the token at the provider";

  double_.switch_to("stall");
  auto queued = played(app, "queued");
  ASSERT_TRUE(queued);
  ASSERT_EQ((*queued)["ok"], true) << queued->dump();
  EXPECT_EQ(double_.requests("PATCH /api/files/n1"), 0);

  double_.switch_to("ok");
  ASSERT_TRUE(eventually([&] { return double_.state()["files"][0]["title"] == "Weekly review"; }, 90s))
      << "the queued rename reached the service once it answered again\n"
      << app.log_text();
  EXPECT_EQ(double_.requests("PATCH /api/files/n1"), 1) << "sent once";
  // The client marks the item done after the answer: stopped before that, it would
  // rightly send it again at the next start.
  ASSERT_TRUE(eventually([&] { return queued_changes(app) == 0; }, 30s)) << "the outbox emptied\n" << app.log_text();

  // A later start signs in from the saved tokens, opens a new session, and signs out.
  app.start_again(config(json::Value::array({
      wait_for_frame(),
      click("link", "Account"),
      wait_for("heading", kUserName),
      click("button", "Sign out"),
      wait_for("heading", "You are not signed in"),
      click("link", "Notes"),
      wait_for("heading", "Sign in to see your notes"),
      report("signed-out"),
  })));
  ASSERT_TRUE(played(app, "signed-out"));
  EXPECT_EQ(double_.requests("POST /api/session"), 2);
  EXPECT_EQ(double_.requests("DELETE /api/session"), 1) << "the session ended at the service";
  EXPECT_EQ(provider_.count("/oidc/token/revocation"), 1) << "and at the tenant";
  EXPECT_FALSE(stdfs::exists(token_file(app)));
  EXPECT_EQ(double_.requests("PATCH /api/files/n1"), 1) << "nothing was sent twice";
}

// The outbox needs a session of the service's own. A start without the service has
// none, and a service that forgot ours refuses it: either way the client opens one from
// the stored sign-in once the service answers, and the queued renames go without a restart.
TEST_F(Service, QueuedRenamesGoOnceTheServiceIsBackWithoutARestart) {
  auto steps = sign_in_steps();
  steps.push_back(report("signed-in"));
  AppProcess app(kWebApp, options(steps));
  ASSERT_TRUE(played(app, "signed-in"));

  auto rename_offline = [](const char* title, const std::string& done) {
    return json::Value::array({
        wait_text("You are offline.", 120'000),
        invoke("outbox_push",
               {{"kind", "http"},
                {"targetId", "/api/files/n1"},
                {"op", "http"},
                {"payload", {{"method", "PATCH"}, {"url", "/api/files/n1"}, {"data", {{"title", title}}}}}},
               done),
    });
  };
  auto title_becomes = [&](const char* title) {
    return eventually([&] { return double_.state()["files"][0]["title"] == title; }, 150s);
  };

  // Started while the service does not answer: the session exchange at start cannot go.
  double_.switch_to("stall");
  app.start_again(config(rename_offline("Weekly review", "queued")));
  auto queued = played(app, "queued");
  ASSERT_TRUE(queued);
  ASSERT_EQ((*queued)["ok"], true) << queued->dump();
  const int exchanges = double_.requests("POST /api/session");
  double_.switch_to("ok");
  ASSERT_TRUE(title_becomes("Weekly review")) << "the rename went once the service answered\n" << app.log_text();
  EXPECT_GT(double_.requests("POST /api/session"), exchanges) << "a session was opened once it was back";

  // The service forgets our session while it is away: its first refusal opens a new one.
  auto steps_with_session = json::Value::array(
      {wait_for_frame(), click("link", "Account"), wait_for("heading", kUserName), report("session")});
  for (auto step : rename_offline("Quarterly review", "queued-again")) steps_with_session.push_back(step);
  app.start_again(config(steps_with_session));
  ASSERT_TRUE(played(app, "session"));
  double_.forget_sessions();
  double_.switch_to("stall");
  ASSERT_TRUE(played(app, "queued-again"));
  const int patches = double_.requests("PATCH /api/files/n1");
  const int sessions = double_.requests("POST /api/session");
  double_.switch_to("ok");
  ASSERT_TRUE(title_becomes("Quarterly review")) << "the refused rename went with a new session\n" << app.log_text();
  EXPECT_GT(double_.requests("POST /api/session"), sessions);
  // The replica copy may meet the refusal first and renew before the rename goes.
  EXPECT_LE(double_.requests("PATCH /api/files/n1"), patches + 2) << "refused at most once, then sent once";
}

// The replica copies what the service holds: folders, notes and the finished notes'
// transcripts, searchable on this computer while the service is away. The copy at the
// next start follows what changed there: a renamed folder, a new note, a changed
// transcript, a deleted note.
TEST_F(Service, TheReplicaFollowsTheServicesFoldersAndNotes) {
  auto note = [](const char* id, const char* title, json::Value folder, const char* transcript, int updated) {
    return json::Value{{"id", id},
                       {"title", title},
                       {"folderId", std::move(folder)},
                       {"state", "done"},
                       {"durationMs", 1000},
                       {"createdAt", 1},
                       {"updatedAt", updated},
                       {"key", std::string("user-1/") + id},
                       {"transcript", transcript}};
  };
  auto folder = [](const char* id, const char* name, int updated) {
    return json::Value{{"id", id}, {"name", name}, {"parentId", nullptr}, {"updatedAt", updated}};
  };
  double_.seed({{"folders", json::Value::array({folder("f1", "Projects", 1), folder("f2", "Archive", 1)})},
                {"files", json::Value::array({note("n1", "Standup", nullptr, "the kangaroo budget", 1),
                                              note("n2", "Planning", "f1", "wombat numbers", 1)})}});

  const char* const words[] = {"kangaroo", "wombat", "koala", "platypus"};
  // Read once the copy is made: the service then stops answering, which lets the steps go.
  auto replica_steps = [&](const std::string& round) {
    json::Value steps = json::Value::array({wait_text("You are offline.", 120'000),
                                            invoke("cache_list", {{"kind", "folder"}}, round + "-folders"),
                                            invoke("cache_list", {{"kind", "note"}}, round + "-notes")});
    for (const char* word : words) steps.push_back(invoke("search_query", {{"query", word}}, round + "-" + word));
    steps.push_back(report(round));
    return steps;
  };
  auto mirrored = [](const AppProcess& app) { return occurrences(app.log_text(), "replica mirrored: "); };
  using Names = std::map<std::string, std::string>;
  auto names = [](const json::Value& reported, const char* field) {
    Names out;
    for (const auto& entry : reported["value"]) out[entry["id"].get<std::string>()] = entry[field].get<std::string>();
    return out;
  };
  auto hits = [&](const AppProcess& app, const std::string& round) {
    std::map<std::string, std::vector<std::string>> out;
    for (const char* word : words) {
      auto reported = app.wait_for_report(round + "-" + word, 0ms);
      if (!reported || (*reported)["ok"] != true) continue;
      std::vector<std::string> ids;
      for (const auto& hit : (*reported)["value"]) ids.push_back(hit["id"].get<std::string>());
      std::sort(ids.begin(), ids.end());
      if (!ids.empty()) out[word] = ids;
    }
    return out;
  };
  using Hits = std::map<std::string, std::vector<std::string>>;

  auto steps = sign_in_steps();
  for (auto step : replica_steps("first")) steps.push_back(step);
  AppProcess app(kWebApp, options(steps));
  ASSERT_TRUE(eventually([&] { return mirrored(app) >= 1; }, 240s)) << app.log_text();
  double_.switch_to("stall");
  ASSERT_TRUE(played(app, "first"));
  EXPECT_EQ(names(*app.wait_for_report("first-folders", 0ms), "title"), (Names{{"f1", "Projects"}, {"f2", "Archive"}}));
  EXPECT_EQ(names(*app.wait_for_report("first-notes", 0ms), "title"), (Names{{"n1", "Standup"}, {"n2", "Planning"}}));
  EXPECT_EQ(hits(app, "first"), (Hits{{"kangaroo", {"n1"}}, {"wombat", {"n2"}}}));

  double_.switch_to("ok");
  double_.seed({{"folders", json::Value::array({folder("f1", "Projects", 1), folder("f2", "Old things", 2)})},
                {"files", json::Value::array({note("n1", "Standup", nullptr, "the koala budget", 2),
                                              note("n3", "Retro", "f2", "platypus sightings", 2)})}});
  const int before = mirrored(app);
  app.start_again(config(replica_steps("second")));
  ASSERT_TRUE(eventually([&] { return mirrored(app) > before; }, 240s)) << app.log_text();
  double_.switch_to("stall");
  ASSERT_TRUE(played(app, "second"));
  EXPECT_EQ(names(*app.wait_for_report("second-folders", 0ms), "title"),
            (Names{{"f1", "Projects"}, {"f2", "Old things"}}));
  EXPECT_EQ(names(*app.wait_for_report("second-notes", 0ms), "title"), (Names{{"n1", "Standup"}, {"n3", "Retro"}}));
  EXPECT_EQ(hits(app, "second"), (Hits{{"koala", {"n1"}}, {"platypus", {"n3"}}}))
      << "the changed transcript replaced the old one, and the deleted note left the search";
}

// A recording saved on the recording screen goes up by itself ("auto" transcription) in
// parts of the double's small size to s3rver; the storage refuses the first try of part 2
// (a failure of its own, or a signature it no longer takes), which goes again with a fresh
// URL, and the upload ends "done" with the stored object equal to the file on this computer.
class RefusedPart : public Service, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Statuses, RefusedPart, ::testing::Values(500, 403));

TEST_P(RefusedPart, ARecordingIsUploadedToDoneInSeveralPartsThoughOnePartWasRefused) {
  refusing_.refuse_once("2", GetParam());
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();

  auto steps = sign_in_steps();
  append(steps, record_then_open_uploads());
  append(steps, {wait_text("done", 180'000), invoke("upload_list", json::Value::object(), "uploads")});
  AppProcess app(kWebApp, options_with_pulse(steps));
  const auto task = the_done_upload(app);
  ASSERT_TRUE(task);
  EXPECT_GT(stored_size(app, *task), ServiceDouble::kPartSize) << "it went in several parts";

  const auto state = double_.state();
  EXPECT_EQ(refusing_.refused(), 1);
  const auto parts = refusing_.parts_put();
  EXPECT_EQ(std::count(parts.begin(), parts.end(), "2"), 2) << "part 2 went again after its refusal";
  EXPECT_EQ(std::count(parts.begin(), parts.end(), "1"), 1) << "and only part 2";
  int part_urls = 0;
  for (const auto& line : state["log"]) part_urls += line.get<std::string>().ends_with("/parts");
  EXPECT_GE(part_urls, 2) << "the retry asked for a fresh URL";
}

// The upload queue on its screen (after the signed-in account's): the storage holds one
// part, so the upload stays part-way with its progress bar; the user cancels it, sends it
// again, and it ends "done" with the stored object equal to the recording's file.
TEST_F(Service, TheUploadsScreenShowsProgressAndTheUploadCancelledIsSentAgain) {
  refusing_.hold_once("2");
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();

  auto steps = sign_in_steps();
  append(steps, {report("shot-account"), pause_ms(4000)});
  append(steps, record_then_open_uploads());
  append(steps,
         {json::Value{{"wait", {{"role", "progressbar"}}}, {"timeoutMs", 180'000}}, wait_text("uploading"),
          pause_ms(2000), report("shot-uploads"), pause_ms(4000), click("button", "Cancel"), wait_text("cancelled"),
          invoke("upload_list", json::Value::object(), "cancelled"), click("button", "Send again"),
          wait_text("done", 180'000), invoke("upload_list", json::Value::object(), "uploads")});
  AppProcess app(kWebApp, options_with_pulse(steps));
  expect_screenshot(display_, app, "account");
  expect_screenshot(display_, app, "uploads");

  const auto cancelled = played(app, "cancelled", 400s);
  ASSERT_TRUE(cancelled);
  ASSERT_EQ((*cancelled)["value"].size(), 1u) << cancelled->dump();
  const auto& stopped = (*cancelled)["value"][0];
  EXPECT_EQ(stopped["state"], "cancelled");
  EXPECT_GT(stopped["progress"].get<double>(), 0) << "it was cancelled part-way: " << stopped.dump();

  const auto task = the_done_upload(app);
  ASSERT_TRUE(task);
  EXPECT_GT(stored_size(app, *task), 0u);
}

struct BadAnswer {
  const char* mode;
  const char* sentence;
};

// Each way the service can fail the session exchange at start: a sentence each, and the
// user stays signed in on this computer with nothing else changed.
TEST_F(Service, BadAnswersToTheSessionExchangeAreSaidInSentencesAndLoseNothing) {
  auto steps = sign_in_steps();
  steps.push_back(report("signed-in"));
  AppProcess app(kWebApp, options(steps));
  ASSERT_TRUE(played(app, "signed-in"));
  const auto tokens = fs::read_file(token_file(app));
  ASSERT_TRUE(tokens);

  const BadAnswer cases[] = {
      {"500", "The service had a problem (500). Please try again later."},
      {"401", "The service refused the request. Please sign in again."},
      {"malformed", "The service sent an answer Ostrel cannot read. Nothing was changed."},
      {"html", "The service sent an answer Ostrel cannot read. Nothing was changed."},
      {"huge", "The service sent an answer that is too large. Nothing was changed."},
      {"stall",
       "You are offline. Recording works as usual; cloud changes are kept and sent when the connection is back."},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.mode);
    double_.switch_to(bad.mode);
    const std::string done = std::string("after-") + bad.mode;
    // Without a session the account shows what the sign-in itself tells.
    app.start_again(config(json::Value::array({
        wait_text(bad.sentence, 120'000),
        click("link", "Account"),
        wait_for("heading", "Signed in"),
        report(done),
    })));
    const auto seen = played(app, done);
    EXPECT_NE(page_text(seen).find(bad.sentence), std::string::npos) << page_text(seen);
    EXPECT_EQ(page_text(seen).find("Service unavailable"), std::string::npos) << "the service's page is shown nowhere";
    EXPECT_TRUE(stdfs::exists(token_file(app))) << "the sign-in is kept";
  }
  double_.switch_to("ok");
  const auto state = double_.state();
  ASSERT_EQ(state["files"].size(), 1u);
  EXPECT_EQ(state["files"][0]["title"], "Standup") << "nothing was changed at the service";
}

}  // namespace
}  // namespace ostrel::e2e
