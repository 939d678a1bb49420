// The web application against the service: the test build of web/ with its driver in the
// real client, the service's double (tests/peers/service) over HTTPS with a test-made CA,
// the OpenID Connect provider of the sign-in tests and, as the system browser, the stand-in
// that walks the provider and hands the callback back through the "ostrel" scheme.
#include "harness.hpp"
#include "screen_shots.hpp"
#include "service_steps.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/logto/testing/oidc_peer.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;
using logto::testing::kPeerClientId;
using logto::testing::OidcPeer;

const char* const kWebApp = OSTREL_E2E_WEB_APP;
const stdfs::path kServiceDouble = OSTREL_E2E_SERVICE_DOUBLE;
const stdfs::path kStoragePeer = OSTREL_E2E_STORAGE_PEER;

// A Node peer of tests/peers on a port of its own: started with `args`, it prints "port N".
class NodePeer {
 public:
  NodePeer(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "node");
    env["PATH"] = std::getenv("PATH");
    process_ = Child(args, env, out());
    if (!eventually([&] { return port() > 0; }, 60s))
      throw std::runtime_error(args[1] + " did not start: " + fs::read_file(out()).value_or(""));
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port()); }

 private:
  stdfs::path out() const { return dir_.path() / "out.txt"; }
  int port() const {
    auto text = fs::read_file(out()).value_or("");
    auto at = text.find("port ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 5);
  }
  TempDir dir_;
  Child process_;
};

// s3rver, where the double pre-signs the parts of uploads.
class StoragePeer {
 public:
  explicit StoragePeer(const testing::TestCa& ca) : peer_(installed_then(serve_args(ca))), ca_(ca) {}
  std::string origin() const { return peer_.origin(); }
  // The stored object's bytes, read through a URL the double would sign.
  std::optional<std::string> object(const std::string& key) const {
    auto url = run_tool({"node", (kStoragePeer / "s3.js").string(), "presign", "GET", origin(), "/uploads/" + key},
                        {{"PATH", std::getenv("PATH")}}, 30s);
    if (!url) return std::nullopt;
    if (url->ends_with('\n')) url->pop_back();
    http::Client client({.user_agent = "test", .total_timeout = 30s, .ca_file_for_tests = ca_.ca});
    auto r = client.fetch({.url = *url}, {}, 64u << 20);
    if (!r || r->status != 200) return std::nullopt;
    return r->body;
  }

 private:
  std::vector<std::string> serve_args(const testing::TestCa& ca) const {
    return {(kStoragePeer / "s3.js").string(), "serve", (dir_.path() / "data").string(), ca.cert.string(), ca.key.string()};
  }
  static std::vector<std::string> installed_then(std::vector<std::string> args) {
    testing::run_tool((kStoragePeer / "install").string(), {}, std::chrono::minutes(10));
    return args;
  }
  TempDir dir_;
  NodePeer peer_;
  const testing::TestCa& ca_;
};

// In front of the storage peer, where the double signs the parts: every request passes
// through unchanged (its Host too, which the signatures cover), except that, once armed,
// the first PUT of one part is refused as a storage service having a bad moment would, or
// held as a slow one would until the test ends.
class RefusingStorage {
 public:
  RefusingStorage(const testing::TestCa& ca, const StoragePeer& storage)
      : ca_(ca), storage_(storage), server_(ca.cert.c_str(), ca.key.c_str()) {
    auto pass = [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); };
    server_.server.Get(".*", pass);
    server_.server.Put(".*", pass);
    server_.server.Post(".*", pass);
    server_.server.Delete(".*", pass);
    server_.start();
  }
  ~RefusingStorage() { release_.open(); }
  std::string origin() const { return server_.url("", "https"); }

  void refuse_once(const std::string& part, int status) {
    std::lock_guard lock(mutex_);
    part_ = part;
    status_ = status;
  }
  void hold_once(const std::string& part) {
    std::lock_guard lock(mutex_);
    held_part_ = part;
  }
  int refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  // The part numbers PUT, in the order they came.
  std::vector<std::string> parts_put() const {
    std::lock_guard lock(mutex_);
    return parts_put_;
  }

 private:
  // The status this request is refused with, or 0.
  int refusal(const httplib::Request& req) {
    if (req.method != "PUT" || !req.has_param("partNumber")) return 0;
    std::lock_guard lock(mutex_);
    const auto part = req.get_param_value("partNumber");
    parts_put_.push_back(part);
    if (part != part_) return 0;
    part_.clear();
    ++refused_;
    return status_;
  }

  bool held(const httplib::Request& req) {
    if (req.method != "PUT" || !req.has_param("partNumber")) return false;
    std::lock_guard lock(mutex_);
    if (req.get_param_value("partNumber") != held_part_) return false;
    held_part_.clear();
    return true;
  }

  void forward(const httplib::Request& req, httplib::Response& res) {
    if (held(req)) release_.wait(std::chrono::minutes(5));
    if (const int status = refusal(req)) {
      res.status = status;
      res.set_content("<Error><Code>ServiceUnavailable</Code></Error>", "application/xml");
      return;
    }
    const auto at = storage_.origin().rfind(':');
    httplib::SSLClient client("127.0.0.1", std::atoi(storage_.origin().c_str() + at + 1));
    client.set_ca_cert_path(ca_.ca.c_str());
    client.set_read_timeout(30, 0);
    httplib::Request out;
    out.method = req.method;
    out.path = req.target;
    out.body = req.body;
    for (const auto& [name, value] : req.headers)
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT" &&
          name != "Content-Length" && name != "Transfer-Encoding")
        out.headers.emplace(name, value);
    auto answer = client.send(out);
    if (!answer) {
      res.status = 502;
      return;
    }
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers)
      if (name != "Content-Length" && name != "Transfer-Encoding" && name != "Connection") res.set_header(name, value);
    res.body = answer->body;
  }

  testing::Gate release_;
  const testing::TestCa& ca_;
  const StoragePeer& storage_;
  mutable std::mutex mutex_;
  std::string part_;
  int status_ = 500;
  int refused_ = 0;
  std::string held_part_;
  std::vector<std::string> parts_put_;
  // Last, so that it stops first: a held handler, released by the destructor, still goes
  // on to count and forward its request, and everything above must outlive it.
  testing::Loopback<httplib::SSLServer> server_;
};

// The service's double, switched and read through its test routes.
class ServiceDouble {
 public:
  ServiceDouble(const testing::TestCa& ca, const OidcPeer& provider, const std::string& storage_origin)
      : ca_(ca),
        peer_({kServiceDouble.string(), "serve", ca.cert.string(), ca.key.string(), provider.issuer(), storage_origin, ca.ca.string()},
              {{"OSTREL_SERVICE_PART_SIZE", std::to_string(kPartSize)}}) {}

  // Small parts, so that a short recording goes in several.
  static constexpr std::size_t kPartSize = 8 * 1024;

  std::string origin() const { return peer_.origin(); }

  void switch_to(const std::string& mode) const { post("/__mode", {{"mode", mode}}); }
  void seed(const json::Value& content) const { post("/__seed", content); }
  void forget_sessions() const { post("/__forget", json::Value::object()); }
  json::Value state() const {
    auto r = client().fetch({.url = origin() + "/__state"});
    if (!r || r->status != 200) throw std::runtime_error("cannot read the double's state");
    return json::Value::parse(r->body);
  }
  int requests(const std::string& line) const {
    int n = 0;
    const auto log = state()["log"];
    for (const auto& entry : log) n += entry == line;
    return n;
  }

 private:
  void post(const std::string& path, const json::Value& body) const {
    auto r = client().fetch({.method = "POST", .url = origin() + path, .body = body.dump()});
    if (!r || r->status != 200) throw std::runtime_error("the double refused " + path);
  }
  http::Client client() const {
    return http::Client({.user_agent = "test", .total_timeout = 10s, .ca_file_for_tests = ca_.ca});
  }

  const testing::TestCa& ca_;
  NodePeer peer_;
};

using namespace web_steps;

constexpr const char* kUserName = "Test User";  // the name the service has for the provider's account

class Service : public ::testing::Test {
 protected:
  Service() { double_.seed({{"files", json::Value::array({kFile})}}); }

  // The driver's configuration: the peers' addresses and the steps.
  std::string config(json::Value steps) const {
    return web_steps::config(std::move(steps), {{"baseUrl", double_.origin()},
                                                {"signinEndpoint", provider_.endpoint()},
                                                {"signinAppId", kPeerClientId}});
  }

  // The client with the stand-in browser and itself as the "ostrel" scheme's handler.
  AppOptions options(json::Value steps) const {
    AppOptions o;
    o.display = &display_;
    o.bus = &bus_;
    o.config = config(std::move(steps));
    o.env = {{"OSTREL_E2E_OIDC_PEER", logto::testing::kOidcPeerDir.string()},
             {"OSTREL_TEST_CA_FILE", ca_.ca.string()},
             {"LANG", "en_US.UTF-8"},
             {"LC_ALL", "en_US.UTF-8"},
             {"LANGUAGE", "en_US"}};
    o.files = browser_handoff_files(OSTREL_E2E_SIGNIN_BROWSER, kWebApp);
    return o;
  }

  // Signing in as a user would: the account screen's button, the browser, the callback;
  // the account then shows the user the service's session names.
  static json::Value sign_in_steps() {
    return json::Value::array({
        wait_for_frame(),
        click("link", "Account"),
        click("button", "Sign in"),
        wait_for("heading", kUserName, 120'000),
    });
  }

  // Records five seconds on the Record screen, with uploads going by themselves, and
  // opens the Uploads screen.
  static std::vector<json::Value> record_then_open_uploads() {
    return {invoke("settings_set", {{"key", "transcription.mode"}, {"value", "auto"}}, "auto"),
            click("link", "Record"), pause_ms(1500), click("button", "Start recording"), wait_for("button", "Stop and save"),
            pause_ms(5000), click("button", "Stop and save"), wait_text("You find it under Recordings."),
            click("link", "Uploads")};
  }
  static void append(json::Value& steps, const std::vector<json::Value>& more) {
    for (const auto& step : more) steps.push_back(step);
  }
  // The client recording from the test's private sound server.
  AppOptions options_with_pulse(json::Value steps) const {
    auto o = options(std::move(steps));
    o.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    return o;
  }

  // Plays `steps` and then reports `done`; the report's value, or none when a step failed
  // or the run never got there.
  static std::optional<json::Value> played(const AppProcess& app, const std::string& done, std::chrono::milliseconds bound = 240s) {
    const auto failures_before = occurrences(app.log_text(), "E2E step-failed ");
    std::optional<json::Value> outcome;
    eventually([&] {
      if (occurrences(app.log_text(), "E2E step-failed ") > failures_before) return true;
      outcome = app.wait_for_report(done, 0ms);
      return outcome.has_value();
    }, bound);
    EXPECT_TRUE(outcome) << "the steps did not reach " << done << "\n" << app.log_text();
    return outcome;
  }
  static int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  static std::string page_text(const std::optional<json::Value>& reported) {
    if (!reported || !(*reported)["texts"].is_array() || (*reported)["texts"].empty()) return "";
    return (*reported)["texts"][0].get<std::string>();
  }
  static stdfs::path token_file(const AppProcess& app) { return app.data_dir() / "auth" / "logto.json"; }
  // Changes the signed-in user's outbox still holds; -1 while it cannot be read.
  static std::int64_t queued_changes(const AppProcess& app) {
    auto replica = store::Store::open(app.data_dir() / "users" / "user-1" / "replica.db");
    if (!replica) return -1;
    auto count = (*replica)->count_outbox();
    return count ? static_cast<std::int64_t>(*count) : -1;
  }

  // The size of the object an upload task stored, once the test has checked that the
  // service's file is done and the object is one of the recording's files, byte for byte.
  std::size_t stored_size(const AppProcess& app, const json::Value& task) const {
    const auto state = double_.state();
    json::Value uploaded;
    for (const auto& file : state["files"])
      if (file["id"] == task["remoteFileId"]) uploaded = file;
    EXPECT_TRUE(uploaded.is_object()) << "the task names the service's file: " << state.dump();
    if (!uploaded.is_object()) return 0;
    EXPECT_EQ(uploaded["state"], "done");
    const auto stored = storage_.object(uploaded["key"].get<std::string>());
    EXPECT_TRUE(stored);
    if (!stored) return 0;
    bool same = false;
    for (const auto& entry : stdfs::directory_iterator(app.data_dir() / "recordings" / task["recordingId"].get<std::string>()))
      same = same || fs::read_file(entry.path()) == *stored;
    EXPECT_TRUE(same) << "the stored object is one of the recording's files, byte for byte";
    return stored->size();
  }

  static inline const json::Value kFile = {{"id", "n1"},        {"title", "Standup"}, {"folderId", nullptr},
                                           {"state", "done"},   {"durationMs", 1000}, {"createdAt", 1},
                                           {"updatedAt", 1},    {"key", "user-1/n1"}, {"transcript", "hello"}};

  Display display_;
  SessionBus bus_;
  testing::TestCa ca_;
  OidcPeer provider_;
  StoragePeer storage_{ca_};
  RefusingStorage refusing_{ca_, storage_};
  ServiceDouble double_{ca_, provider_, refusing_.origin()};
};

TEST_F(Service, SignInOpensASessionARenameQueuedOfflineIsSentOnceItIsBackAndSignOutEndsBoth) {
  auto steps = sign_in_steps();
  steps.push_back(report("signed-in"));
  // The service stops answering: the probe finds it gone and says so.
  steps.push_back(wait_text("You are offline.", 120'000));
  // What renaming the file does while the service is away.
  steps.push_back(invoke("outbox_push",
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
      << "the queued rename reached the service once it answered again\n" << app.log_text();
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
  auto steps_with_session = json::Value::array({wait_for_frame(), click("link", "Account"), wait_for("heading", kUserName),
                                                report("session")});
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
    return json::Value{{"id", id},        {"title", title},   {"folderId", std::move(folder)}, {"state", "done"},
                       {"durationMs", 1000}, {"createdAt", 1}, {"updatedAt", updated},          {"key", std::string("user-1/") + id},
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
  EXPECT_EQ(names(*app.wait_for_report("second-folders", 0ms), "title"), (Names{{"f1", "Projects"}, {"f2", "Old things"}}));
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
  auto pulse = audio::testing::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  ASSERT_TRUE(pulse->add_sine_source("sinemic", 440));
  ASSERT_TRUE(pulse->pactl({"set-default-source", "sinemic"}));

  auto steps = sign_in_steps();
  append(steps, record_then_open_uploads());
  append(steps, {wait_text("done", 180'000), invoke("upload_list", json::Value::object(), "uploads")});
  AppProcess app(kWebApp, options_with_pulse(steps));
  const auto uploads = played(app, "uploads", 400s);
  ASSERT_TRUE(uploads) << "the service saw: " << double_.state()["log"].dump();
  ASSERT_EQ((*uploads)["ok"], true) << uploads->dump();
  const auto& tasks = (*uploads)["value"];
  ASSERT_EQ(tasks.size(), 1u) << tasks.dump();
  EXPECT_EQ(tasks[0]["state"], "done");

  EXPECT_GT(stored_size(app, tasks[0]), ServiceDouble::kPartSize) << "it went in several parts";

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
  auto pulse = audio::testing::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  ASSERT_TRUE(pulse->add_sine_source("sinemic", 440));
  ASSERT_TRUE(pulse->pactl({"set-default-source", "sinemic"}));

  auto steps = sign_in_steps();
  append(steps, {report("shot-account"), pause_ms(4000)});
  append(steps, record_then_open_uploads());
  append(steps, {json::Value{{"wait", {{"role", "progressbar"}}}, {"timeoutMs", 180'000}}, wait_text("uploading"), pause_ms(2000),
                 report("shot-uploads"), pause_ms(4000), click("button", "Cancel"), wait_text("cancelled"),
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

  const auto uploads = played(app, "uploads", 400s);
  ASSERT_TRUE(uploads) << "the service saw: " << double_.state()["log"].dump();
  const auto& task = (*uploads)["value"][0];
  EXPECT_EQ(task["state"], "done") << task.dump();
  EXPECT_GT(stored_size(app, task), 0u);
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
      {"stall", "You are offline. Recording works as usual; cloud changes are kept and sent when the connection is back."},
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
