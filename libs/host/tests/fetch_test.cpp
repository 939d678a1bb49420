/*
 * Tests a streaming HTTP client whose requests and redirects are held to a URL scope. Local
 * servers stand at the other end, most of them over TLS with a certificate from a test authority.
 * A transfer runs in a fixed order: send() answers the head, then read() hands out pieces until
 * one is marked done. Both answer through callbacks, which the helpers turn into blocking calls
 * with a time limit. The remaining tests cover requests refused before sending, cancelling,
 * stalls, and URLs that different readers could take for different hosts.
 */
#include "ostrel/host/components/fetch.hpp"

#include "ostrel/host/url_scope.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace ostrel::host::fetch {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::Loopback;
using testing::TestCa;

// A local static is built on first use and then shared, so the certificates are made once for the
// whole test program.
const TestCa& test_ca() {
  static const TestCa ca;
  return ca;
}

// A URL the test means to be readable; an unreadable one fails the test where it is used.
url::Url at(std::string_view text) {
  auto read = read_scoped_url(text);
  if (!read) throw std::invalid_argument(std::string(text) + ": " + read.error());
  return *std::move(read);
}

// Each pattern is wrapped as an object with a `url` member, the form the entries of the allow list
// take.
CallScope scope_of(std::initializer_list<std::string> patterns) {
  CallScope scope;
  for (const auto& p : patterns) scope.allow.push_back(json::Value{{"url", p}});
  return scope;
}

// Turns a callback into a blocking call. The promise is shared because a std::function must be
// copyable, and because an answer that comes after the 20 seconds still needs somewhere to go once
// this frame has returned.
template <class T>
std::expected<T, std::string> await(std::function<void(Done<T>)> start) {
  auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto future = promise->get_future();
  start([promise](std::expected<T, std::string> r) { promise->set_value(std::move(r)); });
  if (future.wait_for(20s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return future.get();
}

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() : srv(test_ca().cert.c_str(), test_ca().key.c_str()) {}
  // A handler may still be waiting at the gate when a test ends. Opening it lets the handler
  // return now, not after its 20 seconds.
  void TearDown() override { gate.open(); }

  std::shared_ptr<Fetch> make(std::string url, CallScope scope, Limits limits = {},
                              std::chrono::milliseconds idle = 10s, std::vector<http::Header> headers = {}) {
    // Naming the test authority's file lets the client accept the local server's certificate.
    http::Options options{
        .user_agent = "fetch-test", .connect_timeout = 5s, .idle_timeout = idle, .ca_file_for_tests = test_ca().ca};
    Request request{.url = at(url), .headers = std::move(headers)};
    return std::make_shared<Fetch>(options, std::move(request), std::move(scope), limits);
  }
  static std::expected<Head, std::string> send(Fetch& f) {
    return await<Head>([&](Done<Head> d) { f.send(std::move(d)); });
  }
  static std::expected<Chunk, std::string> read(Fetch& f) {
    return await<Chunk>([&](Done<Chunk> d) { f.read(std::move(d)); });
  }
  // The whole body, and the largest piece one read answered.
  static std::expected<std::pair<std::string, std::size_t>, std::string> read_all(Fetch& f) {
    std::string body;
    std::size_t largest = 0;
    // The last piece may carry bytes of its own, so it is added before `done` is looked at. A
    // failure midway drops what was collected, which means a cut-off body shows up as an error and
    // not as a short success.
    for (;;) {
      auto chunk = read(f);
      if (!chunk) return std::unexpected(chunk.error());
      largest = std::max(largest, chunk->bytes.size());
      body += chunk->bytes;
      if (chunk->done) return std::pair{body, largest};
    }
  }

  // A body that sends `first`, then nothing until the gate opens.
  void serve_then_stall(const std::string& path, std::string first) {
    srv.server.Get(path, [this, first](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, first](std::size_t offset, httplib::DataSink& sink) {
                                         // The first call comes with offset 0 and sends `first`.
                                         // The next one has a higher offset, waits at the gate and
                                         // returns false, which breaks the body off without a
                                         // proper end.
                                         if (offset > 0) {
                                           gate.wait(20s);
                                           return false;
                                         }
                                         return sink.write(first.data(), first.size());
                                       });
    });
  }

  // Covers any https host with or without a written port, and no plain http.
  const CallScope https = scope_of({"https://*", "https://*:*"});
  // Declared before the server so that it is destroyed after it: handlers running on the server's
  // threads use the gate.
  Gate gate;
  Loopback<httplib::SSLServer> srv;
};

// The `i / 7` term keeps the bytes from repeating every 256. Without it, losing or swapping a 16
// KiB piece would leave the same content, as 16384 is a multiple of 256. With it, the sequence
// repeats after 7 * 256 = 1792 bytes, which does not divide 16384.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 7) & 0xff);
  return s;
}

TEST_F(FetchTest, StreamsTheBodyThroughASmallBuffer) {
  // At 3 MiB the body is 48 times the 64 KiB buffer, so it can only arrive whole if the transfer
  // waits for the reader and then goes on.
  const std::string body = pattern(3u << 20);
  srv.server.Get("/big", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Up to 100,000 bytes are written at a time, more than both the
                               // client's buffer and its largest piece, so the client has to cut
                               // the data itself.
                               return sink.write(body.data() + offset, std::min<std::size_t>(length, 100'000));
                             });
  });
  srv.start();
  auto f = make(srv.url("/big", "https"), https, {.buffered_body = 64u << 10, .max_chunk = 16u << 10});
  auto head = send(*f);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->status_text, "OK");
  EXPECT_TRUE(
      std::ranges::any_of(head->headers, [](auto& h) { return h.name == "X-Seen-Agent" && h.value == "fetch-test"; }));
  auto all = read_all(*f);
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(all->first == body) << "got " << all->first.size() << " bytes";
  EXPECT_LE(all->second, 16u << 10);
  // Reading past the end is not an error and may be repeated.
  EXPECT_FALSE(read(*f)->bytes.size()) << "after the end a read answers an empty last piece";
}

TEST_F(FetchTest, RedirectsAreFollowedOnlyInsideTheScope) {
  srv.server.Get("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("auth=" + req.get_header_value("Authorization"), "text/plain");
  });
  // A bare `final` is resolved against `/relative` and so leads to `/final`.
  srv.server.Get("/relative", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("final"); });
  srv.server.Get("/to-http",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(srv.url("/final", "http")); });
  srv.server.Get("/to-other-host", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://localhost:" + std::to_string(srv.port) + "/final");
  });
  srv.server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  srv.start();
  const CallScope this_host = scope_of({"https://127.0.0.1:" + std::to_string(srv.port) + "/*"});

  auto f = make(srv.url("/relative", "https"), this_host, {}, 10s, {{"Authorization", "Bearer t"}});
  auto head = send(*f);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->url, srv.url("/final", "https"));
  EXPECT_EQ(read_all(*f)->first, "auth=Bearer t") << "credentials stay with their own origin";

  // The `/to-other-host` case needs the narrow scope, because the broad one admits any https host
  // and would let the redirect through. The other two use the broad scope, so they fail on the
  // scheme and on the count of redirects alone.
  struct Case {
    std::string path;
    std::string error;
  } refused[] = {
      {"/to-http", "redirect to " + srv.url("/final", "http") + " is not allowed by the scope of this call"},
      {"/to-other-host",
       "redirect to https://localhost:" + std::to_string(srv.port) + "/final is not allowed by the scope of this call"},
      {"/loop", "more than 3 redirects"},
  };
  for (const auto& c : refused) {
    auto limited = std::make_shared<Fetch>(
        http::Options{.user_agent = "t", .connect_timeout = 5s, .ca_file_for_tests = test_ca().ca},
        Request{.url = at(srv.url(c.path, "https")), .max_redirections = 3},
        c.path == "/to-other-host" ? this_host : https);
    auto refused_head = send(*limited);
    ASSERT_FALSE(refused_head) << c.path;
    EXPECT_EQ(refused_head.error(), c.error);
    // The failure is kept, so a caller that goes straight to the body learns the same reason.
    EXPECT_EQ(read(*limited).error(), c.error) << "the body answers the same failure";
  }
}

TEST_F(FetchTest, RequestsThatMustNotBeSentAreRefusedFirst) {
  // Messages name the offending part without repeating what may be private: the query is cut from
  // the URL and a header's value is left out. The lower-case `host` is refused as well, since
  // header names ignore case. The last case is one byte over its limit of 10.
  struct Case {
    std::string name;
    Request request;
    std::string error;
  } cases[] = {
      {"plain http",
       {.url = at("http://127.0.0.1/x")},
       "url http://127.0.0.1/x is not allowed by the scope of this call"},
      {"query redacted",
       {.url = at("http://h/x?sig=secret")},
       "url http://h/x is not allowed by the scope of this call"},
      {"line feed in a value",
       {.url = at("https://h/"), .headers = {{"X-A", "a\r\nInjected: 1"}}},
       "invalid header \"X-A\""},
      {"NUL in a value",
       {.url = at("https://h/"), .headers = {{"X-A", std::string("a\0b", 3)}}},
       "invalid header \"X-A\""},
      {"name not a token", {.url = at("https://h/"), .headers = {{"X A", "1"}}}, "invalid header \"X A\""},
      {"hop-by-hop",
       {.url = at("https://h/"), .headers = {{"Connection", "close"}}},
       "header \"Connection\" may not be set by the caller"},
      {"host",
       {.url = at("https://h/"), .headers = {{"host", "elsewhere"}}},
       "header \"host\" may not be set by the caller"},
      {"framing",
       {.url = at("https://h/"), .headers = {{"Content-Length", "1"}}},
       "header \"Content-Length\" may not be set by the caller"},
      {"method", {.method = "GE T", .url = at("https://h/")}, "invalid request method \"GE T\""},
      {"body",
       {.method = "POST", .url = at("https://h/"), .body = std::string(11, 'x')},
       "a request body of 11 bytes is larger than 10 bytes"},
  };
  // No server is started: check_request() decides from the request, the scope and the limits
  // alone.
  for (const auto& c : cases) {
    auto checked = check_request(c.request, https, {.max_request_body = 10});
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
  EXPECT_TRUE(check_request(
      {.method = "PATCH", .url = at("https://h:8443/x"), .headers = {{"Authorization", "Bearer t"}}}, https, {}));
}

TEST_F(FetchTest, CancelMidBodyAnswersTheWaitingReadAtOnce) {
  serve_then_stall("/slow", "first");
  srv.start();
  auto f = make(srv.url("/slow", "https"), https);
  ASSERT_TRUE(send(*f));
  EXPECT_EQ(read(*f)->bytes, "first");
  // The read blocks, so it runs on a second thread while this one cancels.
  auto pending = std::async(std::launch::async, [&] { return read(*f); });
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout) << "nothing more has come";
  f->cancel();
  // Five seconds is less than the 10 second idle time-out and the 20 seconds at the gate, so an
  // answer within it can only come from cancel().
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), "cancelled");
  // A cancelled request stays cancelled: a later send() is refused too.
  EXPECT_EQ(send(*f).error(), "the request was cancelled");
}

TEST_F(FetchTest, StallsEndWithTheIdleTimeOut) {
  serve_then_stall("/stall", "part");
  srv.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(pattern(1u << 20), "application/octet-stream");
  });
  srv.start();
  auto stalled = make(srv.url("/stall", "https"), https, {}, 500ms);
  ASSERT_TRUE(send(*stalled));
  auto body = read_all(*stalled);
  ASSERT_FALSE(body);
  // Leaving out the first letter matches both `Timeout` and `timeout`.
  EXPECT_NE(body.error().find("imeout"), std::string::npos) << body.error();

  // A page that stops reading holds the transfer only as long as a silent server would.
  auto unread = make(srv.url("/big", "https"), https, {.buffered_body = 16u << 10}, 500ms);
  ASSERT_TRUE(send(*unread));
  // The wait is three times the idle limit of 500 ms. The 16 KiB buffer cannot take the 1 MiB
  // body, so the transfer stands still until the limit ends it, and the reads that come afterwards
  // get that failure.
  std::this_thread::sleep_for(1500ms);
  auto drained = read_all(*unread);
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error(), "the body was not read within the idle time-out");
}

// The scope and the transfer read a request's URL once: whatever other readers would make
// of a crafted text, what the scope admits is where the request goes. The scope admits
// one server; a request that reached the other would have gone where no check looked.
TEST_F(FetchTest, TheHostConnectedToIsTheHostTheScopeAdmitted) {
  Loopback<> admitted, elsewhere;
  // Another loopback address makes the two servers differ by host and not merely by port. It has
  // to be set before start().
  elsewhere.address = "127.0.0.2";
  // Counted on the server's threads and read on this one, hence atomic.
  std::atomic<int> strays{0};
  admitted.server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("admitted " + req.target, "text/plain");
  });
  elsewhere.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++strays;
    res.set_content("elsewhere", "text/plain");
  });
  admitted.start();
  elsewhere.start();
  const std::string a = admitted.authority(), b = elsewhere.authority();
  const CallScope scope = scope_of({"http://" + a + "/*"});
  const std::string refused = " is not allowed by the scope of this call";
  // A backslash counts as a slash in http URLs, so in `a\@b` the host is `a` and the rest is path.
  // Text before an `@` within the authority is user information, so `b@a` goes to `a`. After `#`
  // or `?` an `@` has no such meaning, and an escaped slash, `%2F`, does not end the authority.
  // `0x7f.1` is another spelling of 127.0.0.1.
  struct Case {
    std::string text;
    std::string outcome;  // the body the admitted server answered, or the refusal
  } cases[] = {
      {"http://" + a + "\\@" + b + "/", "admitted /@" + b + "/"},
      {"http://" + b + "\\@" + a + "/", "url http://" + b + "/@" + a + "/" + refused},
      {"http://" + a + "@" + b + "/", "url http://" + b + "/" + refused},
      {"http://" + b + "@" + a + "/x", "admitted /x"},
      {"http://" + a + "#@" + b + "/", "admitted /"},
      {"http://" + a + "?@" + b + "/", "admitted /?@" + b + "/"},
      {"http:\\\\" + a + "\\x", "admitted /x"},
      {"http://" + a + "%2F@" + b + "/", "url http://" + b + "/" + refused},
      {"http://0x7f.1:" + std::to_string(admitted.port) + "/y", "admitted /y"},
  };
  // A refused case ends at the check, with `outcome` as the error text. An admitted one is really
  // sent, so the body proves which server answered and which target it saw.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Request request{.url = at(c.text)};
    if (auto checked = check_request(request, scope, {}); !checked) {
      EXPECT_EQ(checked.error(), c.outcome);
      continue;
    }
    auto f = std::make_shared<Fetch>(http::Options{.user_agent = "t", .connect_timeout = 5s}, request, scope);
    auto head = send(*f);
    ASSERT_TRUE(head) << head.error();
    // The head's URL must be the parsed form the scope was shown, with no second reading of the
    // text in between.
    EXPECT_EQ(head->url, request.url.href());
    auto body = read_all(*f);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->first, c.outcome);
  }
  // Also catches a request that reached the other server without its answer showing up in a body.
  EXPECT_EQ(strays, 0);
}

// From `/dir/page?x=1`, `sibling` replaces `page`, `../up` leaves `dir`, and `?only=query` keeps
// the path but drops `x=1`. A location starting with `//` takes over only the scheme, so the port
// 8443 is lost.
TEST(RedirectTarget, ResolvesAgainstTheCurrentUrl) {
  struct Case {
    std::string_view location, expected;
  } cases[] = {
      {"https://other/x", "https://other/x"},   {"//cdn.example/a", "https://cdn.example/a"},
      {"/root?q=1", "https://h:8443/root?q=1"}, {"sibling", "https://h:8443/dir/sibling"},
      {"../up", "https://h:8443/up"},           {"?only=query", "https://h:8443/dir/page?only=query"},
  };
  const auto base = at("https://h:8443/dir/page?x=1");
  for (const auto& c : cases) {
    auto target = redirect_target(base, c.location);
    EXPECT_EQ(target ? target->href() : "none", c.expected);
  }
  // Plain URL resolution would turn an empty location into the current page again, so it is
  // refused as no target at all.
  EXPECT_FALSE(redirect_target(at("https://h/"), ""));
}

}  // namespace
}  // namespace ostrel::host::fetch
