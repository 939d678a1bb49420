/*
 * Runs the HTTP client against loopback servers that misbehave on request: they stall, drip, break
 * off, redirect or answer with errors. Each test registers its handlers, starts the server, sends
 * one or more requests and checks either the response or the kind of error. An HTTP error status
 * still counts as a response; refused input, broken transfers, timeouts, cancellation and
 * unreadable upload files count as errors. Handlers that must hang wait on a gate, which the
 * fixture opens at the end.
 */
#include "ostrel/base/http.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::Loopback;
using testing::TempDir;

// Tests that wait for a stall pass a short idle bound; the others keep one long enough not to
// interfere.
http::Client quick_client(std::chrono::milliseconds idle = 10s) {
  return http::Client(http::Options{.user_agent = "Ostrel-Client/test", .connect_timeout = 5s, .idle_timeout = idle});
}

class HttpTest : public ::testing::Test {
 protected:
  // Opening the gate releases a handler still waiting on it before the server is destroyed. The
  // gate is declared ahead of the server, so it also outlives it.
  void TearDown() override { gate.open(); }
  Gate gate;
  Loopback<> srv;
  std::atomic<int> hits{0};
};

TEST_F(HttpTest, RefusedConnectionIsANetworkErrorWithCurlsText) {
  auto r =
      quick_client().fetch({.url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/x?sig=secret"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::ErrorKind::Network);
  EXPECT_NE(r.error().message.find("connect"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("secret"), std::string::npos);
}

TEST_F(HttpTest, InvalidRequestsAreRefusedBeforeAnythingIsSent) {
  // The pattern matches any path, so a request that slipped through would be counted and the final
  // check for zero hits would fail.
  srv.server.Get("/.*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  srv.start();
  struct Case {
    std::string url;
    std::vector<http::Header> headers;
    std::string method = "GET";
  };
  // Strings with an embedded zero byte are built with an explicit length, as they would otherwise
  // end at that byte. The rows cover schemes, control characters in names, values and URLs, an
  // empty header name, a length set by the caller and a method with a space.
  std::vector<Case> cases{
      {"ftp://127.0.0.1:" + std::to_string(srv.port) + "/", {}},
      {"file:///etc/passwd", {}},
      {"not a url", {}},
      {srv.url("/"), {{"X-Bad\r\nInjected", "1"}}},
      {srv.url("/"), {{"X-Value", "a\r\nInjected: 1"}}},
      {srv.url("/"), {{"X-Value", std::string("a\0b", 3)}}},
      {srv.url("/"), {{"X-Value", "a\x1b[2J"}}},
      {srv.url("/"), {{"X-Value", "a\x7f"}}},
      {srv.url("/ok") + std::string("\0/evil", 6), {}},
      {srv.url("/ok\r\nX-Injected: 1"), {}},
      {srv.url("/"), {{"", "empty name"}}},
      {srv.url("/"), {{"Content-Length", "5"}}},
      {srv.url("/"), {}, "GET X"},
  };
  for (const auto& c : cases) {
    auto r = quick_client().fetch({.method = c.method, .url = c.url, .headers = c.headers});
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind, http::ErrorKind::InvalidRequest) << c.url << ": " << r.error().message;
  }
  EXPECT_EQ(hits, 0);
}

// libcurl would read some texts its own way and find another host in them than
// `url::Url` does; the reading every caller checks is `url::Url`'s, so that is where the
// client must connect. Each server answers its address and the target it was asked for.
TEST(HttpUrlReading, TheClientConnectsWhereTheUrlReaderReads) {
  // Two addresses are needed so that an answer shows which host was reached, not just that one
  // was.
  Loopback<> first, second;
  second.address = "127.0.0.2";
  for (auto* srv : {&first, &second}) {
    srv->server.Get(".*", [srv](const httplib::Request& req, httplib::Response& res) {
      res.set_content(srv->address + " " + req.target, "text/plain");
    });
    srv->start();
  }
  const std::string a = first.authority(), b = second.authority();
  const std::string texts[] = {
      "http://" + a + "\\@" + b + "/", "http://" + b + "\\@" + a + "/",
      "http://" + a + "@" + b + "/",   "http://" + b + "@" + a + "/",
      "http://" + a + "#@" + b + "/",  "http://" + a + "?@" + b + "/",
      "http:\\\\" + a + "\\x\\y?q",    "http://" + a + "%2F@" + b + "/",
      "http://" + a + "/..\\..\\x",    "http://0x7f.1:" + std::to_string(first.port) + "/",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto read = url::Url::parse(text);
    ASSERT_TRUE(read);
    auto sent = quick_client().fetch({.url = text});
    ASSERT_TRUE(sent) << sent.error().message;
    // The server answers its address, a space and the request target, so host, path and query are
    // compared at once. A fragment is not part of the expected target and must not be sent.
    EXPECT_EQ(sent->body, *read->host() + " " + read->path() + (read->query() ? "?" + *read->query() : ""));
  }
}

TEST_F(HttpTest, RedirectsFollowedOnlyWhenAskedAndOnlyFinalHeadersKept) {
  srv.server.Get("/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hop", "first");
    res.set_redirect("/to");
  });
  srv.server.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content("arrived:" + req.get_header_value("User-Agent"), "text/plain");
  });
  srv.start();
  auto followed = quick_client().fetch({.url = srv.url("/from"), .follow_redirects = true});
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived:Ostrel-Client/test");
  EXPECT_EQ(followed->header("x-final"), "yes");
  // The first hop's headers must be dropped, or a caller could take a redirect's header for one of
  // the final answer.
  EXPECT_FALSE(followed->header("X-Hop"));

  auto kept = quick_client().fetch({.url = srv.url("/from")});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("Location"), "/to");
  EXPECT_EQ(kept->header("X-Hop"), "first");
}

TEST_F(HttpTest, ErrorStatusesComeBackWithTheirBodyAndStreamsCollectThem) {
  srv.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("NoSuchKey", "text/plain");
  });
  srv.server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    // The body is larger than the 65,536 bytes that a stream keeps of an error answer.
    res.set_content(std::string(200'000, 'e'), "text/plain");
  });
  srv.start();
  auto missing = quick_client().fetch({.url = srv.url("/missing")});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->success());
  EXPECT_EQ(missing->body, "NoSuchKey");

  bool sink_called = false;
  // The sink is meant for the content asked for, so an error page must not reach it. Its first 64
  // KiB go into the response instead, and cutting it there is no failure.
  auto broken = quick_client().stream({.url = srv.url("/broken")}, [&](const http::Head&, std::string_view) {
    sink_called = true;
    return true;
  });
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 503);
  EXPECT_FALSE(sink_called);
  EXPECT_EQ(broken->body, std::string(64 << 10, 'e'));

  // In a fetch the limit is strict: 200,000 bytes against 1,000 give TooLarge and not a shortened
  // body.
  auto capped = quick_client().fetch({.url = srv.url("/broken")}, {}, 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, http::ErrorKind::TooLarge);
  EXPECT_EQ(http::reason_phrase(404), "Not Found");
  EXPECT_FALSE(http::reason_phrase(299));
}

TEST_F(HttpTest, StalledBodyEndsWithTheIdleTimeout) {
  srv.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // The head promises 1000 bytes, 10 are sent, and then the handler waits far longer than the
    // client's 700 ms idle bound.
    res.set_content_provider(1000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("0123456789", 10);
      gate.wait(60s);
      return false;
    });
  });
  srv.start();
  std::string got;
  auto r = quick_client(700ms).stream({.url = srv.url("/stall")}, [&](const http::Head& head, std::string_view piece) {
    EXPECT_EQ(head.content_length, 1000u);
    got += piece;
    return true;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::ErrorKind::Timeout) << r.error().message;
  // What arrived before the stall has already been handed to the sink, so a caller that gets a
  // timeout may hold part of the body.
  EXPECT_EQ(got, "0123456789");
}

TEST_F(HttpTest, SlowDripThatNeverPausesLongOutlivesTheIdleTimeout) {
  srv.server.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(8, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      // Eight pauses of 150 ms add up to 1200 ms, more than the 900 ms bound, while each single
      // gap stays well below it. A bound on the whole transfer would fail here.
      std::this_thread::sleep_for(150ms);
      return sink.write(&"abcdefgh"[offset], 1);
    });
  });
  srv.start();
  auto r = quick_client(900ms).fetch({.url = srv.url("/drip")});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "abcdefgh");
}

TEST_F(HttpTest, ConnectionResetMidBodyFails) {
  srv.server.Get("/reset", [](const httplib::Request&, httplib::Response& res) {
    // Only 1,000 of the 100,000 promised bytes are sent. The short body must be an error and not a
    // success with less data.
    res.set_content_provider(100'000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the server drops the connection
      std::string part(1000, 'r');
      return sink.write(part.data(), part.size());
    });
  });
  srv.start();
  auto r = quick_client().fetch({.url = srv.url("/reset")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::ErrorKind::Network) << r.error().message;
}

TEST_F(HttpTest, RangePutSendsTheExactBytesWithAFixedLength) {
  TempDir dir;
  // Random content makes a range read from a wrong offset fail the comparison; a repeating pattern
  // could hide the shift.
  std::string content = random_bytes(3'000'000);
  std::ofstream(dir.path / "file.bin", std::ios::binary) << content;
  std::string received;
  httplib::Headers seen;
  srv.server.Put("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body;
    seen = req.headers;
    res.set_header("ETag", "\"abc\"");
    res.status = 200;
  });
  srv.start();
  std::uint64_t last_sent = 0;
  // Progress reports the bytes sent so far; the last value must equal the range's length, not the
  // file's.
  http::Control control{.on_progress = [&](const http::Progress& p) { last_sent = p.sent; }};
  http::Request req{.method = "PUT",
                    .url = srv.url("/upload"),
                    .headers = {{"Content-Type", "audio/mpeg"}},
                    .body = http::FileRange{dir.path / "file.bin", 1'000'001, 1'500'000}};
  auto r = quick_client().fetch(req, control);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->header("etag"), "\"abc\"");
  // The handler fills these variables before it answers, so they are complete once fetch has
  // returned.
  EXPECT_TRUE(received == content.substr(1'000'001, 1'500'000));
  EXPECT_EQ(last_sent, 1'500'000u);
  auto header = [&](const std::string& name) {
    auto it = seen.find(name);
    // The marker keeps a header that was not sent apart from one sent with an empty value.
    return it == seen.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Content-Length"), "1500000");
  EXPECT_EQ(header("Content-Type"), "audio/mpeg");
  // libcurl can add "Expect: 100-continue" to large uploads by itself, which must not happen here;
  // nor may the body go out chunked, as its length is known.
  EXPECT_EQ(header("Expect"), "<none>");
  EXPECT_EQ(header("Transfer-Encoding"), "<none>");

  // Only 1,000 bytes remain after offset 2,999,000, so a range of 5,000 cannot be filled. That is
  // an error of the body's source and not of the network.
  auto past_end = quick_client().fetch(
      {.method = "PUT", .url = srv.url("/upload"), .body = http::FileRange{dir.path / "file.bin", 2'999'000, 5000}});
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().kind, http::ErrorKind::BodySource);
  auto missing = quick_client().fetch(
      {.method = "PUT", .url = srv.url("/upload"), .body = http::FileRange{dir.path / "none.bin", 0, 5}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, http::ErrorKind::BodySource);
}

TEST_F(HttpTest, PostOfBytesCarriesTheBody) {
  srv.server.Post("/token", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
  });
  srv.start();
  std::string form = http::form_encode({{"grant_type", "refresh_token"}, {"code", "a b+c/~é"}});
  // A space becomes a plus sign, so a real plus has to be escaped as %2B. The é becomes its two
  // UTF-8 bytes, %C3%A9.
  EXPECT_EQ(form, "grant_type=refresh_token&code=a+b%2Bc%2F%7E%C3%A9");
  auto r = quick_client().fetch({.method = "POST",
                                 .url = srv.url("/token"),
                                 .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                 .body = form});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "application/x-www-form-urlencoded|" + form);
}

TEST_F(HttpTest, CancelStopsATransferPromptly) {
  srv.server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    // A byte goes out at least about every 20 ms, so neither the end of the body nor the idle
    // bound can finish this transfer; only the cancellation can.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      sink.write("x", 1);
      return !gate.wait(20ms);
    });
  });
  srv.start();
  std::stop_source stop;
  std::thread canceller;
  http::Control control{.stop = stop.get_token()};
  auto r = quick_client().stream(
      {.url = srv.url("/endless")},
      [&](const http::Head&, std::string_view) {
        // The stop is requested from another thread once the first piece is in, so the transfer is
        // surely under way. The check starts just one thread: assigning to one that is still
        // joinable would terminate the program.
        if (!canceller.joinable()) canceller = std::thread([&] { stop.request_stop(); });
        return true;
      },
      control);
  // Joining comes before the assertions, because a failed one returns from the test and would
  // destroy a joinable thread.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::ErrorKind::Cancelled);
}

TEST(HttpTls, VerifiesAgainstTheGivenCaAndRefusesWithoutIt) {
  TempDir dir;
  auto p = [&](const char* name) { return (dir.path / name).string(); };
  testing::run_tool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Test CA",
                                "-keyout", p("ca.key"), "-out", p("ca.pem")});
  testing::run_tool("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                                p("srv.key"), "-out", p("srv.csr")});
  // The client connects by IP address, so the certificate has to list that address as an
  // alternative name. The stream is closed at the end of the statement, and the text is on disk
  // before openssl reads it.
  std::ofstream(p("ext.cnf")) << "subjectAltName=IP:127.0.0.1\n";
  testing::run_tool("openssl", {"x509", "-req", "-in", p("srv.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                                "-CAcreateserial", "-days", "1", "-extfile", p("ext.cnf"), "-out", p("srv.pem")});
  Loopback<httplib::SSLServer> srv(p("srv.pem").c_str(), p("srv.key").c_str());
  ASSERT_TRUE(srv.server.is_valid());
  srv.server.Get("/hello",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  srv.start();

  // This client trusts the CA made above, so the chain from the server's certificate can be
  // verified.
  http::Client trusting(
      {.user_agent = "t", .connect_timeout = 5s, .idle_timeout = 10s, .ca_file_for_tests = p("ca.pem")});
  auto ok = trusting.fetch({.url = srv.url("/hello", "https")});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "secure");

  // Same server, same URL, but a client that was not given the CA: the handshake must fail, and it
  // is reported as a network error.
  auto refused = quick_client().fetch({.url = srv.url("/hello", "https")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::Network) << refused.error().message;
}

}  // namespace
}  // namespace ostrel
