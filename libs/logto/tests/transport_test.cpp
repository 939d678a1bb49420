// The HTTP transport against loopback servers: what it sends, where it refuses to send,
// and what it makes of the answers.
#include "ostrel/logto/http.hpp"

#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

namespace ostrel::logto {
namespace {

using namespace std::chrono_literals;

// The creation result is dereferenced unchecked, so the options given must be ones that `create`
// accepts. The short default limits keep a stuck request from hanging the test run.
std::shared_ptr<HttpClientTransport> transport(TransportOptions options = {.connect_timeout = 2s,
                                                                           .total_timeout = 2s}) {
  return *HttpClientTransport::create("Ostrel-Client/1.0.0", options);
}

TEST(Transport, PostsTheFormAndReturnsEveryStatusWithItsBody) {
  ostrel::testing::Loopback<> server;
  std::string received_type, received_agent;
  url::Pairs received;
  // The handler writes the captured variables on a server thread; the test reads them only after
  // `post_form` has returned with the answer.
  server.server.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    received_type = req.get_header_value("Content-Type");
    received_agent = req.get_header_value("User-Agent");
    received = url::form_decode(req.body);
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant"})", "application/json");
  });
  server.server.Get("/bytes", [](const auto&, auto& res) {
    // The literal is split because a hex escape takes every hex digit that follows, and `b` is
    // one. In Latin-1 the byte 0xFF would be a letter; the expected U+FFFD shows that the body is
    // read as UTF-8 whatever charset the header names.
    res.set_content(
        "a\xff"
        "b",
        "text/plain; charset=latin1");
  });
  server.server.Get("/moved", [](const auto&, auto& res) { res.set_redirect("/elsewhere", 302); });
  // One byte over 1 MiB (1,048,577 bytes), while `/limit` sends exactly 1,048,576. Together they
  // pin the limit as inclusive: the full size arrives whole, and one byte more is an error rather
  // than a shortened body.
  server.server.Get("/big",
                    [](const auto&, auto& res) { res.set_content(std::string((1u << 20) + 1, 'x'), "text/plain"); });
  server.server.Get("/limit",
                    [](const auto&, auto& res) { res.set_content(std::string(1u << 20, 'x'), "text/plain"); });
  server.start();

  // The first value holds the characters that have a meaning in form encoding (`&`, `=`, `+` and
  // the space), the second pair is outside ASCII, and the last has an empty value that must not be
  // dropped.
  const url::Pairs pairs{{"code", "a&b=c+d e"}, {"名", "值 ✓"}, {"empty", ""}};
  auto r = transport()->post_form(server.url("/form"), pairs);
  ASSERT_TRUE(r) << r.error().message();
  // An HTTP error status is still a successful result, so the caller can read the error in the
  // body.
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, R"({"error":"invalid_grant"})");
  EXPECT_EQ(received, pairs) << "arrives unchanged after decoding";
  EXPECT_EQ(received_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(received_agent, "Ostrel-Client/1.0.0");

  EXPECT_EQ(transport()->get(server.url("/bytes"))->body, "a\uFFFDb");
  auto moved = transport()->get(server.url("/moved"));
  EXPECT_EQ(moved->status, 302) << "a redirect is an answer, never followed";
  EXPECT_EQ(transport()->get(server.url("/limit"))->body.size(), 1u << 20);
  auto big = transport()->get(server.url("/big"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code(), "network");
}

TEST(Transport, SendsOnlyToHttpsOrToThisComputer) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://tenant.example/oidc/token", true},
      {"http://127.0.0.1:8080/token", true},
      {"http://127.9.8.7/token", true},
      {"http://0x7f.1/token", true},
      {"http://[::1]:3000/token", true},
      {"http://localhost/token", true},
      {"http://LOCALHOST:1/token", true},
      {"http://tenant.example/token", false},
      {"http://127.example/token", false},
      {"http://128.0.0.1/token", false},
      {"http://[::2]/token", false},
      {"http://localhost.example/token", false},
      {"http://127.0.0.1\\@tenant.example/", true},  // the host really is 127.0.0.1 here
      {"ftp://127.0.0.1/token", false},
      {"file:///etc/passwd", false},
      {"ostrel://callback", false},
      {"/oidc/token", false},
  };
  for (const auto& c : cases) {
    auto r = allowed_destination(c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url;
    if (!r) {
      EXPECT_EQ(r.error().code(), "network") << c.url;
    }
  }
  // Refused before a byte leaves: nothing listens there, and the error says why.
  auto r = transport()->get("http://tenant.example/oidc/.well-known/openid-configuration");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("only https"), std::string::npos) << r.error().message();
}

TEST(Transport, ASilentServerOrAClosedPortIsANetworkError) {
  ostrel::testing::Gate gate;  // outlives the server, whose handler may start late
  ostrel::testing::Loopback<> server;
  // The wait has its own limit, so the handler ends even if the gate is never opened.
  server.server.Get("/silent", [&](const auto&, auto&) { gate.wait(10s); });
  server.start();
  auto start = std::chrono::steady_clock::now();
  auto silent = transport({.connect_timeout = 1s, .total_timeout = 1s})->get(server.url("/silent"));
  // Opened before the first assertion, because a failing ASSERT leaves the test at once and the
  // handler would go on waiting while the server shuts down.
  gate.open();
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code(), "network");
  // Well above the 1 s timeout, to allow for a slow machine, yet below the handler's 10 s, so a
  // client that waited for the server would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto closed = transport()->get("http://127.0.0.1:" + std::to_string(ostrel::testing::closed_port()) + "/");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().message().starts_with("网络错误:")) << closed.error().message();
}

TEST(Transport, AUserAgentThatCannotBeAHeaderFailsCreation) {
  // The line break would end the User-Agent and start a header of its own. The value is refused
  // when the transport is created, before any request could carry it.
  auto r = HttpClientTransport::create("Ostrel-Client/1.0.0\r\nX-Injected: 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "network");
}

}  // namespace
}  // namespace ostrel::logto
