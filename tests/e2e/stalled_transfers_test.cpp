// Uploads and audio downloads through the real app and bridge while others stall on
// their host, taken in and never answered: the good transfer is not held by them beyond
// their yield, not at all when the user waits for it, and a cancel ends the stalled
// uploads at once and gives their places back.
#include "script_run.hpp"

#include "ostrel/base/http_multi.hpp"
#include "ostrel/testing/loopback.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

namespace ostrel::e2e {
namespace {

using namespace std::chrono_literals;

json::Value in_background(json::Value step, int repeat = 0) {
  step["background"] = true;
  if (repeat) step["repeat"] = repeat;
  return step;
}

json::Value timed(json::Value step) {
  step["timed"] = true;
  return step;
}

// Far below every bound of a stalled transfer (a 20 s connect, a 60 s idle limit, the
// loop's yield), far above what a loaded machine takes for a small transfer on loopback.
constexpr double kPromptMs = 8'000;
// What a transfer beside stalled ones may take beyond 1.2 times its time alone, besides
// the yield it may have to wait for: generous for a loaded machine, below the yield.
constexpr double kSlackMs = 5'000;

// One host on which some transfers stall: a request to a path that begins with
// "/stall" is taken in and never answered until the test ends; a PUT to "/o" is stored
// at once and a GET of "/audio" answers 1 KiB of audio.
template <class Server>
struct StallingHost {
  testing::Gate gate;
  std::atomic<int> stalled{0};
  testing::Loopback<Server> loopback;

  template <class... Args>
  explicit StallingHost(Args&&... args) : loopback(std::forward<Args>(args)...) {
    // Each stalled request holds a thread of the server, also after its client gave up.
    loopback.server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    loopback.server.Put("/stall.*",
                        [this](const httplib::Request&, httplib::Response&, const httplib::ContentReader&) { hold(); });
    loopback.server.Get("/stall.*", [this](const httplib::Request&, httplib::Response&) { hold(); });
    loopback.server.Put("/o", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
      read([](const char*, size_t) { return true; });
      res.set_header("ETag", "\"good\"");
    });
    loopback.server.Get("/audio", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1024, 'a'), "audio/mpeg");
    });
    loopback.start();
  }
  ~StallingHost() { gate.open(); }

 private:
  void hold() {
    ++stalled;
    gate.wait(120s);
  }
};

// Uploads go to HTTPS storage only.
struct StallingStorage {
  testing::TestCa ca;
  StallingHost<httplib::SSLServer> host{ca.cert.c_str(), ca.key.c_str()};
};

// Sent while six of ten uploads that stall on its host hold the host's places, an
// upload that takes its turn waits until they give them up; one the user waits for goes
// at once. A cancel ends the stalled ones and frees their places: the same upload then
// shows its time alone.
TEST(StalledTransfers, AnUploadBesideStalledOnesToItsHostFinishesAndCancelsFreeTheirPlaces) {
  struct Case {
    const char* name;
    bool user_waits;
    std::chrono::milliseconds may_wait;  // for a place, beyond 1.2 times its time alone
  };
  for (const Case& c : {Case{"taking its turn", false, http::kYieldAfter}, Case{"the user waits for", true, 0ms}}) {
    SCOPED_TRACE(c.name);
    StallingStorage storage;
    constexpr int kStalled = 10, kLength = 64 << 10;
    const std::string rel = "data/app.ostrel.client/recordings/r1/upload.mp3";
    auto put = [&](const std::string& name, const std::string& path, int length, bool user_waits) {
      json::Value req{{"taskId", name},
                      {"url", storage.host.loopback.url(path, "https")},
                      {"headers", json::Value::object()},
                      {"path", "$HOME/" + rel},
                      {"offset", 0},
                      {"length", length}};
      if (user_waits) req["userWaits"] = true;
      return script_step(name, "upload_put", {{"req", req}});
    };
    // A stalled upload of one byte reports its progress once, when the byte is on its
    // way: after the connection is made and the request sent.
    json::Value steps = json::Value::array({in_background(put("stalled", "/stall", 1, false), kStalled)});
    for (std::size_t i = 0; i < http::kConnectionsPerHost; ++i)
      steps.push_back(json::Value{{"name", "held-" + std::to_string(i)}, {"event", "upload://put-progress"}});
    // One task id for all the stalled ones: one cancel ends them together, so that no
    // place a cancel frees goes to another stalled one.
    for (json::Value step : {timed(put("good", "/o", kLength, c.user_waits)),
                             script_step("cancel", "upload_put_cancel", {{"taskId", "stalled"}}),
                             timed(put("alone", "/o", kLength, c.user_waits))})
      steps.push_back(std::move(step));
    AppOptions options;
    options.files = {{rel, std::string(kLength, 'u')}};
    options.env["OSTREL_TEST_CA_FILE"] = storage.ca.ca.string();
    ScriptRun run;
    run.start(std::move(steps), json::Value::array({"upload://put-progress"}), std::move(options));

    auto alone = run.report("alone");
    ASSERT_EQ(alone["ok"], true) << alone.dump();
    const double alone_ms = alone["ms"].get<double>();
    EXPECT_LT(alone_ms, kPromptMs) << "the places of the cancelled uploads were not freed";
    auto good = run.report("good");
    ASSERT_EQ(good["ok"], true) << good.dump();
    EXPECT_EQ(good["value"]["etag"], "\"good\"");
    EXPECT_LT(good["ms"].get<double>(), 1.2 * alone_ms + static_cast<double>(c.may_wait.count()) + kSlackMs)
        << "alone it took " << alone_ms << " ms";
    for (int i = 0; i < kStalled; ++i) {
      auto stalled = run.app->wait_for_report("stalled-" + std::to_string(i), 5s);
      ASSERT_TRUE(stalled) << "a cancel did not end stalled-" << i;
      EXPECT_EQ((*stalled)["error"]["code"], "upload.cancelled") << stalled->dump();
    }
    EXPECT_TRUE(eventually([&] { return storage.host.stalled >= static_cast<int>(http::kConnectionsPerHost); }, 10s))
        << storage.host.stalled;
  }
}

// Playback fetches are what the user waits for: one goes out at once beside seventy
// stalled on its host.
TEST(StalledTransfers, AnAudioFetchIsNotHeldBySeventyStalledOnesToItsHost) {
  StallingHost<httplib::Server> host;
  constexpr int kStalled = 70;
  auto fetch = [&](const std::string& name, const std::string& file_id, const std::string& path) {
    return script_step(name, "audio_cache_fetch", {{"fileId", file_id}, {"url", host.loopback.url(path)}});
  };
  ScriptRun run;
  run.start(json::Value::array({
      script_step("open", "offline_open_user", {{"userId", "u1"}}),
      timed(fetch("alone", "alone", "/audio")),
      in_background(fetch("stalled", "s{i}", "/stall{i}"), kStalled),
      json::Value{{"sleepMs", 1000}},  // the stalled ones connect meanwhile
      timed(fetch("good", "good", "/audio")),
      script_step("cached", "audio_cache_lookup", {{"fileId", "good"}}),
  }));
  auto alone = run.report("alone");
  ASSERT_EQ(alone["ok"], true) << alone.dump();
  const double alone_ms = alone["ms"].get<double>();
  auto good = run.report("good");
  ASSERT_EQ(good["ok"], true) << good.dump();
  EXPECT_LT(good["ms"].get<double>(), 1.2 * alone_ms + kSlackMs)
      << "alone it took " << alone_ms << " ms; the fetch waited behind the stalled ones";
  EXPECT_TRUE(run.report("cached")["value"].is_string());
  EXPECT_GE(host.stalled, static_cast<int>(http::kConnectionsPerHost));
  EXPECT_EQ(run.app->log_text().find("E2E stalled-"), std::string::npos);  // none of them answered
}

}  // namespace
}  // namespace ostrel::e2e
