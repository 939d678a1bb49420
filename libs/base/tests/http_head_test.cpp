// What a caller learns from the head of a response: a transfer ended there on request,
// a body bounded once the head is in, and the head kept when the body then fails.
#include "ostrel/base/http.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::Loopback;

class HttpHeadTest : public ::testing::Test {
 protected:
  HttpHeadTest() {
    // The head goes out at once; the body never comes until the gate opens.
    srv.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("ETag", "\"e1\"");
      res.set_content_provider(1000, "audio/mpeg", [&](size_t, size_t, httplib::DataSink&) {
        gate.wait(30s);
        return false;
      });
    });
    // An error answer whose body breaks off after its first part.
    srv.server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content_provider(10'000, "application/xml", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        return sink.write("<Error>Internal", 15);
      });
    });
    srv.server.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/stall"); });
    srv.start();
  }
  ~HttpHeadTest() override { gate.open(); }

  static http::Client client(std::optional<std::chrono::milliseconds> body_timeout = std::nullopt) {
    return http::Client(http::Options{
        .user_agent = "Ostrel-Client/test", .connect_timeout = 5s, .idle_timeout = 20s, .body_timeout = body_timeout});
  }

  Gate gate;
  Loopback<> srv;
};

TEST_F(HttpHeadTest, ACallerEndsTheTransferAtTheFinalHead) {
  std::vector<int> heads;
  http::Control control{.on_head = [&](const http::Response& head) {
    heads.push_back(head.status);
    return false;
  }};
  // Waiting for the body would end in an error: it never comes whole.
  auto r = client().fetch({.url = srv.url("/from"), .follow_redirects = true}, control);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("etag"), "\"e1\"");
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(heads, std::vector<int>{200});  // the redirect that was followed is no final head

  // Going on past the head gives the usual outcome.
  control.on_head = [](const http::Response&) { return true; };
  auto broken = client().fetch({.url = srv.url("/broken")}, control);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, http::ErrorKind::Network);
}

TEST_F(HttpHeadTest, AFailureAfterTheHeadKeepsWhatArrivedAndTheBodyCanBeBounded) {
  auto broken = client().fetch({.url = srv.url("/broken")});
  ASSERT_FALSE(broken);
  ASSERT_TRUE(broken.error().response);
  EXPECT_EQ(broken.error().response->status, 500);
  EXPECT_EQ(broken.error().response->body, "<Error>Internal");
  EXPECT_EQ(broken.error().response->header("Content-Type"), "application/xml");

  auto overdue =
      client(300ms).stream({.url = srv.url("/stall")}, [](const http::Head&, std::string_view) { return true; });
  ASSERT_FALSE(overdue);
  EXPECT_EQ(overdue.error().kind, http::ErrorKind::Timeout) << overdue.error().message;
  ASSERT_TRUE(overdue.error().response);
  EXPECT_EQ(overdue.error().response->status, 200);

  auto refused = client().fetch({.url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().response);  // no head ever came
}

}  // namespace
}  // namespace ostrel
