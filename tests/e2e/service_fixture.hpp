// The web application against the service, shared by the tests that drive it: the test
// build of web/ with its driver in the real client, the service's double (tests/peers/service)
// over HTTPS with a test-made CA, s3rver behind it, the OpenID Connect provider of the
// sign-in tests and, as the system browser, the stand-in that walks the provider and hands
// the callback back through the "ostrel" scheme.
#pragma once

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

namespace stdfs = std::filesystem;
using logto::testing::kPeerClientId;
using logto::testing::OidcPeer;

inline const char* const kWebApp = OSTREL_E2E_WEB_APP;
inline const stdfs::path kServiceDouble = OSTREL_E2E_SERVICE_DOUBLE;
inline const stdfs::path kStoragePeer = OSTREL_E2E_STORAGE_PEER;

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
  stdfs::path out() const { return dir_.path / "out.txt"; }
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
    return {(kStoragePeer / "s3.js").string(), "serve", (dir_.path / "data").string(), ca.cert.string(),
            ca.key.string()};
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
        peer_({kServiceDouble.string(), "serve", ca.cert.string(), ca.key.string(), provider.issuer(), storage_origin,
               ca.ca.string()},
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

inline constexpr const char* kUserName = "Test User";  // the name the service has for the provider's account

class Service : public ::testing::Test {
 protected:
  Service() { double_.seed({{"files", json::Value::array({kFile})}}); }

  // The driver's configuration: the peers' addresses and the steps.
  std::string config(json::Value steps) const {
    return web_steps::config(
        std::move(steps),
        {{"baseUrl", double_.origin()}, {"signinEndpoint", provider_.endpoint()}, {"signinAppId", kPeerClientId}});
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
            click("link", "Record"),
            pause_ms(1500),
            click("button", "Start recording"),
            wait_for("button", "Stop and save"),
            pause_ms(5000),
            click("button", "Stop and save"),
            wait_text("You find it under Recordings."),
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
  static std::optional<json::Value> played(const AppProcess& app, const std::string& done,
                                           std::chrono::milliseconds bound = 240s) {
    const auto failures_before = occurrences(app.log_text(), "E2E step-failed ");
    std::optional<json::Value> outcome;
    eventually(
        [&] {
          if (occurrences(app.log_text(), "E2E step-failed ") > failures_before) return true;
          outcome = app.wait_for_report(done, 0ms);
          return outcome.has_value();
        },
        bound);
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

  // The one task of the upload list reported as "uploads", checked to be done; none (the
  // failure said, with what the service saw) when the list never came or holds another count.
  std::optional<json::Value> the_done_upload(const AppProcess& app) const {
    const auto uploads = played(app, "uploads", 400s);
    EXPECT_TRUE(uploads) << "the service saw: " << double_.state()["log"].dump();
    if (!uploads) return std::nullopt;
    EXPECT_EQ((*uploads)["ok"], true) << uploads->dump();
    const auto& tasks = (*uploads)["value"];
    EXPECT_EQ(tasks.size(), 1u) << tasks.dump();
    if (tasks.size() != 1) return std::nullopt;
    EXPECT_EQ(tasks[0]["state"], "done") << tasks[0].dump();
    return tasks[0];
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
    for (const auto& entry :
         stdfs::directory_iterator(app.data_dir() / "recordings" / task["recordingId"].get<std::string>()))
      same = same || fs::read_file(entry.path()) == *stored;
    EXPECT_TRUE(same) << "the stored object is one of the recording's files, byte for byte";
    return stored->size();
  }

  static inline const json::Value kFile = {{"id", "n1"},      {"title", "Standup"}, {"folderId", nullptr},
                                           {"state", "done"}, {"durationMs", 1000}, {"createdAt", 1},
                                           {"updatedAt", 1},  {"key", "user-1/n1"}, {"transcript", "hello"}};

  Display display_;
  SessionBus bus_;
  testing::TestCa ca_;
  OidcPeer provider_;
  StoragePeer storage_{ca_};
  RefusingStorage refusing_{ca_, storage_};
  ServiceDouble double_{ca_, provider_, refusing_.origin()};
};

}  // namespace ostrel::e2e
