// URLs with a NUL or a line break in them, through the whole program: each command that
// takes a URL refuses it before any request, so the loopback server behind the URL
// (which a cut or split URL would still name) never sees one.
#include "script_run.hpp"

#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace ostrel::e2e {
namespace {

// Appends a tail with a NUL or a line break to an otherwise good URL or header, feeds it to the
// commands that take one, and expects each to answer with its own error code. All steps for both
// tails are gathered first and played in one run of the client. The loopback server counts what
// reaches it, and that count must still be zero after the errors are read.
TEST(UrlControl, NulAndLineBreaksInAUrlAreRefusedBeforeAnyRequest) {
  ostrel::testing::Loopback<> srv;
  std::atomic<int> requests = 0;
  // Runs before any route is looked up, so a request for any path is counted. The counter is
  // atomic because the server handles requests on other threads.
  srv.server.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 200;
    return httplib::Server::HandlerResponse::Handled;
  });
  srv.start();
  json::Value steps = json::Value::array({script_step("open", "offline_open_user", {{"userId", "u1"}})});
  // The length is needed: built from the pointer alone, the string would end at the NUL and be
  // empty. 6 is the NUL plus the five characters of "/evil".
  const std::pair<std::string, std::string> cases[] = {{"nul", std::string("\0/evil", 6)},
                                                       {"crlf", "\r\nX-Injected: 1"}};
  for (const auto& [kind, tail] : cases) {
    const std::string url = srv.url("/ok") + tail;
    steps.push_back(script_step("configure-" + kind, "plugin:logto|configure",
                                {{"config", {{"endpoint", url}, {"appId", "app-1"}}}}));
    steps.push_back(
        script_step("callback-" + kind, "plugin:logto|handle_callback", {{"url", "ostrel://callback?code=1" + tail}}));
    steps.push_back(script_step("audio-" + kind, "audio_cache_fetch", {{"fileId", "f-" + kind}, {"url", url}}));
    steps.push_back(script_step("probe-" + kind, "net_start", {{"url", url}}));
    json::Value put{{"taskId", "t-" + kind},
                    {"url", "https" + url.substr(4)},
                    {"headers", json::Value::object()},
                    {"path", "$HOME/data/app.ostrel.client/recordings/r1/upload.mp3"},
                    {"offset", 0},
                    {"length", 1}};
    steps.push_back(script_step("upload-" + kind, "upload_put", {{"req", put}}));
    // Now the URL is good and only the header value carries the tail, so the error must come from
    // the header check.
    put["url"] = srv.url("/ok").replace(0, 4, "https");
    put["headers"] = {{"X-Note", "a" + tail}};
    steps.push_back(script_step("upload-header-" + kind, "upload_put", {{"req", put}}));
  }
  ScriptRun run;
  run.start(steps);
  for (const std::string k : {"nul", "crlf"}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(run.error("configure-" + k)["code"], "invalid_url");
    EXPECT_EQ(run.error("callback-" + k)["code"], "invalid_url");
    EXPECT_EQ(run.error("audio-" + k)["code"], "audio_cache.bad_url");
    EXPECT_EQ(run.error("probe-" + k)["code"], "net.bad_url");
    EXPECT_EQ(run.error("upload-" + k)["code"], "upload.bad_url");
    EXPECT_EQ(run.error("upload-header-" + k),
              json::Value({{"code", "upload.bad_url"}, {"message", "上传请求头不能含有控制字符"}}))
        << "a header's fault is not the URL's";
  }
  EXPECT_EQ(requests, 0);
}

}  // namespace
}  // namespace ostrel::e2e
