// Uploads and audio downloads through the real app and bridge while servers that
// accept and never answer hold others: the good transfer is not held by them, and a
// cancel ends the stalled uploads at once and gives their places back.
#include "script_run.hpp"

#include "ostrel/testing/loopback.hpp"
#include "ostrel/testing/silent_server.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <gtest/gtest.h>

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

// Far below every bound of a stalled transfer (a 20 s connect, a 60 s idle limit), far
// above what a loaded machine takes for a small transfer on loopback.
constexpr double kPromptMs = 10'000;

TEST(StalledTransfers, AnUploadIsNotHeldByStalledOnesAndCancelsFreeTheirPlaces) {
  testing::TestCa ca;
  testing::Loopback<httplib::SSLServer> good(ca.cert.c_str(), ca.key.c_str());
  good.server.Put("/o", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
    read([](const char*, size_t) { return true; });
    res.set_header("ETag", "\"good\"");
  });
  good.start();
  testing::SilentServer silent;

  constexpr int kStalled = 10, kLength = 64 << 10;
  const std::string rel = "data/app.ostrel.client/recordings/r1/upload.mp3";
  auto put = [&](const std::string& name, const std::string& task, const std::string& url) {
    json::Value req{{"taskId", task},         {"url", url},  {"headers", json::Value::object()},
                    {"path", "$HOME/" + rel}, {"offset", 0}, {"length", kLength}};
    return script_step(name, "upload_put", {{"req", req}});
  };
  json::Value steps = json::Value::array({
      in_background(put("stalled", "stalled", silent.url("/o", "https")), kStalled),
      json::Value{{"sleepMs", 1000}},  // the stalled ones connect meanwhile
      timed(put("good", "good", good.url("/o", "https"))),
  });
  // One task id for all of them: one cancel ends them together, so that no place a
  // cancel frees goes to another stalled one.
  steps.push_back(script_step("cancel", "upload_put_cancel", {{"taskId", "stalled"}}));
  steps.push_back(in_background(put("later", "later", silent.url("/o", "https")), 1));  // not awaited
  AppOptions options;
  options.files = {{rel, std::string(kLength, 'u')}};
  options.env["OSTREL_TEST_CA_FILE"] = ca.ca.string();
  ScriptRun run;
  run.start(std::move(steps), json::Value::array(), std::move(options));

  auto answered = run.report("good");
  ASSERT_EQ(answered["ok"], true) << answered.dump();
  EXPECT_EQ(answered["value"]["etag"], "\"good\"");
  EXPECT_LT(answered["ms"].get<double>(), kPromptMs) << "the upload waited behind the stalled ones";
  for (int i = 0; i < kStalled; ++i) {
    auto stalled = run.app->wait_for_report("stalled-" + std::to_string(i), 5s);
    ASSERT_TRUE(stalled) << "a cancel did not end stalled-" << i;
    EXPECT_EQ((*stalled)["error"]["code"], "upload.cancelled") << stalled->dump();
  }
  // Six went out to the silent host, the rest waited for a place; once cancelled, the
  // places are free, and the next upload to that host is sent at once. A stalled one
  // gives its place to a waiting one after the loop's yield bound, so on a slow machine
  // more than six of them may have reached the host before the cancel.
  EXPECT_TRUE(eventually([&] { return silent.accepted() >= 7; }, 5s)) << silent.accepted();
}

TEST(StalledTransfers, AnAudioFetchIsNotHeldBySeventyStalledOnes) {
  testing::Loopback<> good;
  good.server.Get("/audio", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1024, 'a'), "audio/mpeg");
  });
  good.start();
  testing::SilentServer silent;

  constexpr int kStalled = 70;
  ScriptRun run;
  run.start(json::Value::array({
      script_step("open", "offline_open_user", {{"userId", "u1"}}),
      in_background(script_step("stalled", "audio_cache_fetch", {{"fileId", "s{i}"}, {"url", silent.url("/s{i}")}}),
                    kStalled),
      json::Value{{"sleepMs", 1000}},
      timed(script_step("good", "audio_cache_fetch", {{"fileId", "good"}, {"url", good.url("/audio")}})),
      script_step("cached", "audio_cache_lookup", {{"fileId", "good"}}),
  }));
  auto answered = run.report("good");
  ASSERT_EQ(answered["ok"], true) << answered.dump();
  EXPECT_LT(answered["ms"].get<double>(), kPromptMs) << "the fetch waited behind the stalled ones";
  EXPECT_TRUE(run.report("cached")["value"].is_string());
  // a browser's places for one host, the rest wait (and take a place a stalled one
  // yields after the loop's bound, on a slow machine)
  EXPECT_GE(silent.accepted(), 6);
  EXPECT_EQ(run.app->log_text().find("E2E stalled-"), std::string::npos);  // none of them answered
}

}  // namespace
}  // namespace ostrel::e2e
