/*
 * Runs `upload_put` against TLS servers on loopback: an httplib server that answers, stalls or
 * breaks off, and a raw OpenSSL one that resets the connection. The fixture writes a file of known
 * bytes, sends a range of it and turns the callback's answer into a return value, while handlers
 * report what they saw through captured variables. Stalling handlers wait on a gate that the
 * teardown opens. Tests that cancel or queue uploads first wait until the server has been reached,
 * so that they act on an upload known to be under way. The last tests need no server: they cover
 * enrolment under a task ID, the JSON forms of a request and the description of the system.
 */
#include "ostrel/transfer/upload_put.hpp"

#include "fixtures.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace ostrel::transfer {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::Gate;
using testing::Loopback;
using testing::TempDir;
using testing::TestCa;
using Kind = UploadError::Kind;

// One CA and server certificate for the whole suite: making them takes a while.
const TestCa& test_ca() {
  // Made on first use. C++ guards the initialisation of a local static, so the thread of
  // `ResettingServer` may call this as well.
  static const TestCa ca;
  return ca;
}

// Stored with `etag` when `code` is empty, else refused with `code` and `message`.
void expect_outcome(const UploadResult<PutResult>& r, const std::string& code, const std::string& etag,
                    const std::string& message) {
  // A failed ASSERT leaves only this helper: it keeps the lines after it from reading the wrong
  // side of the result, while the calling test goes on with its next case.
  if (code.empty()) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->etag, etag);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), code);
    EXPECT_EQ(r.error().message(), message);
  }
}

class UploadPutTest : public ::testing::Test {
 protected:
  // The file is 1,048,576 bytes long, which is also the default length in `request`, so a request
  // without a range covers it exactly.
  UploadPutTest() : srv(test_ca().cert.c_str(), test_ca().key.c_str()) {
    std::filesystem::create_directories(recordings / "r1");
    write_pattern(file, 1 << 20);
  }
  // Runs after a failed assertion too and before the members are destroyed, so handlers still
  // waiting on the gate can return and do not hold up the server's end.
  void TearDown() override { gate.open(); }

  // The idle limit is the setting that tests vary: short to give up on a silent server soon, very
  // long to keep it from ending a stall.
  PutContext context(std::chrono::milliseconds idle = 10s) {
    return PutContext{recordings, state, events.sink(),
                      PutSettings{.user_agent = test_user_agent,
                                  .connect_timeout = 5s,
                                  .idle_timeout = idle,
                                  .ca_file_for_tests = test_ca().ca}};
  }
  // Takes the context by value, so a test can change its settings or recordings folder first and
  // the change stays with that copy.
  static UploadResult<PutResult> send(const PutRequest& req, PutContext context) {
    return answer_of<UploadResult<PutResult>>(
        [&](PutDone done) { upload_put(req, std::move(context), std::move(done)); });
  }
  PutRequest request(std::string url, std::uint64_t offset = 0, std::uint64_t length = 1 << 20) {
    return PutRequest{"task-1", std::move(url), {}, file.string(), offset, length};
  }

  TempDir tmp;
  std::filesystem::path recordings = tmp.path / "recordings";
  std::filesystem::path file = recordings / "r1" / "upload.mp3";
  UploadPutState state;
  EventRecorder events;
  // Declared before the server and so destroyed after it, because handlers hold references to it.
  Gate gate;
  Loopback<httplib::SSLServer> srv;
};

// Apart from "length before path", each case has one fault. The catch-all handler counts requests,
// and its count must still be zero at the end.
TEST_F(UploadPutTest, RequestsAreCheckedInOrderBeforeAnythingIsSent) {
  std::atomic<int> hits{0};
  srv.server.Put("/.*", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  srv.start();
  // "recordings2" begins with the text "recordings", so a path check by plain string prefix would
  // let it in. The link lies inside the allowed folder but leads to this outside file, so its
  // target has to be what counts.
  std::filesystem::create_directories(tmp.path / "recordings2");
  write_pattern(tmp.path / "recordings2" / "x.mp3", 10);
  std::filesystem::create_symlink(tmp.path / "recordings2" / "x.mp3", recordings / "r1" / "link.mp3");
  const std::string good = srv.url("/o", "https");

  struct Case {
    std::string name;
    PutRequest req;
    Kind kind;
  };
  // Starts from a request that would be accepted, so the refusal can come only from the change.
  auto with = [&](auto change) {
    auto r = request(good);
    change(r);
    return r;
  };
  // The range cases work on 1,048,576 bytes: offset 1 with the full length ends at 1,048,577, one
  // too far. With offset UINT64_MAX - 10 the sum of offset and length wraps round to 1,048,565,
  // which looks as if it fitted, so the check must not rely on that sum.
  std::vector<Case> cases{
      {"plain http", request("http://127.0.0.1/o"), Kind::BadUrl},
      {"scheme in capitals", request("HTTPS://127.0.0.1/o"), Kind::BadUrl},
      {"length differs", with([](auto& r) {
         // One less than the range's 1,048,576 bytes.
         r.headers = {{"Content-Length", "1048575"}};
       }),
       Kind::LengthMismatch},
      {"fraction", with([](auto& r) {
         // The value is equal as a number, but a length has to be written as a whole number.
         r.headers = {{"content-length", "1048576.0"}};
       }),
       Kind::LengthMismatch},
      {"negative", with([](auto& r) {
         r.headers = {{"content-length", "-1048576"}};
       }),
       Kind::LengthMismatch},
      {"hexadecimal", with([](auto& r) {
         // 0x100000 is 1,048,576, the right length in a notation that is not accepted.
         r.headers = {{"content-length", "0x100000"}};
       }),
       Kind::LengthMismatch},
      {"empty", with([](auto& r) {
         r.headers = {{"content-length", ""}};
       }),
       Kind::LengthMismatch},
      {"length before path", with([](auto& r) {
         // Two faults at once: the answer names the length, which shows that the headers are
         // compared before the path is looked at.
         r.headers = {{"content-length", "1"}};
         r.path = "/etc/passwd";
       }),
       Kind::LengthMismatch},
      {"folder itself", with([&](auto& r) { r.path = recordings.string(); }), Kind::BadPath},
      {"directory inside", with([&](auto& r) { r.path = (recordings / "r1").string(); }), Kind::BadPath},
      {"sibling with same prefix", with([&](auto& r) { r.path = (tmp.path / "recordings2" / "x.mp3").string(); }),
       Kind::BadPath},
      {"link pointing out", with([&](auto& r) { r.path = (recordings / "r1" / "link.mp3").string(); }), Kind::BadPath},
      {"missing file", with([&](auto& r) { r.path = (recordings / "r1" / "none.mp3").string(); }), Kind::BadPath},
      {"empty range", with([](auto& r) { r.length = 0; }), Kind::BadRange},
      {"one byte past the end", with([&](auto& r) { r.offset = 1; }), Kind::BadRange},
      {"offset near 2^64", with([](auto& r) { r.offset = UINT64_MAX - 10; }), Kind::BadRange},
      {"framing header", with([](auto& r) {
         // This header would change how the body is framed, which conflicts with a body of known
         // length. It is refused as a network error that names the header.
         r.headers = {{"Transfer-Encoding", "chunked"}};
       }),
       Kind::Network},
      {"host header", with([](auto& r) {
         r.headers = {{"Host", "elsewhere"}};
       }),
       Kind::Network},
      {"header name not a token", with([](auto& r) {
         r.headers = {{"X Bad", "1"}};
       }),
       Kind::Network},
      {"line feed in a value", with([](auto& r) {
         // A line break would end this header and start another one. Unlike the header cases
         // above, this is answered as a bad URL.
         r.headers = {{"x-amz-meta", "a\r\nInjected: 1"}};
       }),
       Kind::BadUrl},
      {"NUL in the URL", request(good + std::string("\0/evil", 6)), Kind::BadUrl},
      {"not a URL after the scheme", request("https://[::bad"), Kind::Network},
  };
  for (const auto& c : cases) {
    auto r = send(c.req, context());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message();
    // Picks the cases refused for their header, whose message must name it. The unparsable URL is
    // a network error as well but carries no header.
    if (c.kind == Kind::Network && c.req.headers.size() == 1) {
      EXPECT_NE(r.error().message().find(c.req.headers[0].name), std::string::npos) << r.error().message();
    }
  }
  EXPECT_EQ(hits, 0);
  // A refused request leaves no enrolment behind, so its ID does not appear to be running.
  EXPECT_FALSE(state.running("task-1"));

  PutContext no_dir = context();
  // The folder is either a path or the reason why there is none, and that reason becomes the
  // error's message unchanged.
  no_dir.recordings_dir = std::unexpected(std::string("no home"));
  auto r = send(request(good), no_dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "app.no_data_dir");
  EXPECT_EQ(r.error().message(), "no home");
}

TEST_F(UploadPutTest, SendsTheRangeWithItsHeadersAndReturnsTheEntityTag) {
  // The handler fills these on a server thread before its answer goes out. The test reads them
  // only after `send` has returned with that answer.
  std::string received, agent, type, expect;
  srv.server.Put("/o", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body;
    agent = req.get_header_value("User-Agent");
    type = req.get_header_value("Content-Type");
    expect = req.get_header_value("Expect");
    res.status = 201;
    res.set_header("ETag", "\"abc\"");
  });
  srv.start();
  auto req = request(srv.url("/o?X-Amz-Signature=secret", "https"), 1000, 5000);
  // " +5000 " shows that outer blanks and a plus sign are accepted in a length and that header
  // names match in any case. The composer drops the old client token from the given user agent and
  // puts the current one last.
  req.headers = {
      {"Content-Type", "audio/mpeg"}, {"CONTENT-LENGTH", " +5000 "}, {"user-agent", "Web/2 Ostrel-Client/0.1"}};
  auto r = send(req, context());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->etag, "\"abc\"");
  EXPECT_EQ(received, pattern_bytes(1000, 5000));
  EXPECT_EQ(agent, "Web/2 Ostrel-Client/9.9.9");
  EXPECT_EQ(type, "audio/mpeg");
  // No `Expect` header may go out, as it would let the client hold back the body until the server
  // sends an interim answer.
  EXPECT_EQ(expect, "");
  auto progress = events.payloads("upload://put-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["taskId"], "task-1");
  // Progress counts bytes of the range and not the position in the file, so it ends at 5000 and
  // not at 6000.
  EXPECT_EQ(progress.back()["sent"], 5000);
  EXPECT_FALSE(state.running("task-1"));
}

TEST_F(UploadPutTest, AnswersOfTheStorageBecomeResultsOrErrors) {
  // The body is 481 characters long, more than the 300 that an error message quotes. The markup
  // before the filler takes 63 of them, so the quoted text ends after 237 of the 400 x's.
  const std::string xml = "<?xml version=\"1.0\"?><Error><Code>InternalError</Code><Message>" + std::string(400, 'x') +
                          "</Message></Error>";
  srv.server.Put("/no-etag", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  srv.server.Put("/bad-etag", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    // The two escaped bytes are one non-ASCII character in UTF-8. Such a tag is reported as
    // missing and does not turn a stored file into a failure.
    res.set_header("ETag", "\"caf\xC3\xA9\"");
  });
  srv.server.Put("/forbidden", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content("<Error><Code>AccessDenied</Code></Error>", "application/xml");
  });
  srv.server.Put("/error", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(xml, "application/xml");
  });
  srv.start();

  auto no_etag = send(request(srv.url("/no-etag", "https")), context());
  ASSERT_TRUE(no_etag) << no_etag.error().message();
  EXPECT_EQ(no_etag->etag, std::nullopt);
  // A missing tag is written as an explicit null, so the key is always there for the reader.
  EXPECT_EQ(no_etag->to_json().dump(), R"({"etag":null})");

  auto bad_etag = send(request(srv.url("/bad-etag", "https")), context());
  ASSERT_TRUE(bad_etag) << bad_etag.error().message();
  EXPECT_EQ(bad_etag->etag, std::nullopt);

  auto forbidden = send(request(srv.url("/forbidden", "https")), context());
  ASSERT_FALSE(forbidden);
  // 403 has a code of its own, so a caller can tell a refused signature or permission from other
  // failures of the storage.
  EXPECT_EQ(forbidden.error().code(), "upload.forbidden");
  EXPECT_EQ(forbidden.error().message(), "对象存储返回 403 Forbidden:<Error><Code>AccessDenied</Code></Error>");

  auto error = send(request(srv.url("/error", "https")), context());
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().code(), "upload.http");
  EXPECT_EQ(error.error().message(), "对象存储返回 500 Internal Server Error:" + xml.substr(0, 300));
}

TEST_F(UploadPutTest, RefusedAndSilentServersAreNetworkErrors) {
  srv.server.Put("/silent", [&](const httplib::Request&, httplib::Response&) { gate.wait(60s); });
  srv.start();
  auto refused = send(request("https://127.0.0.1:" + std::to_string(closed_port()) + "/o"), context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "upload.network");

  // The handler would stay silent for up to 60 s, so it is the idle limit of 1 s that ends this
  // upload.
  auto silent = send(request(srv.url("/silent?sig=secret", "https")), context(1s));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code(), "upload.network");
  // The query of a signed URL works as a credential, so it must not show up in a message that may
  // be logged or displayed.
  EXPECT_EQ(silent.error().message().find("secret"), std::string::npos) << silent.error().message();
}

// The answer's head decides: a 2xx head with its entity tag means the range is stored,
// whatever its body does next; an error answer whose body breaks off or stalls is still
// the storage's answer, with what of the body arrived.
TEST_F(UploadPutTest, TheAnswersHeadDecidesWhateverItsBodyDoesNext) {
  enum class Body { Trickles, Stalls, BreaksOff };
  auto answer = [&](int status, Body body) {
    // `status` and `body` are copied because the handler runs long after this call has returned.
    return [&, status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("ETag", "\"stored\"");
      // 100,000 bytes are promised and in none of the three modes do they all arrive while the
      // test looks.
      res.set_content_provider(100'000, "application/xml", [&, body](size_t offset, size_t, httplib::DataSink& sink) {
        // The first piece is 20 bytes, the text that the error messages below must quote.
        if (offset == 0) return sink.write("<Error>InternalError", 20);
        if (body == Body::BreaksOff) return false;
        // Returns false however the wait ends, so a stalled body never completes.
        if (body == Body::Stalls) return gate.wait(60s) && false;
        // One byte every 100 ms would take over two and a half hours, yet the connection is never
        // idle for long. An idle limit alone would therefore not end this answer.
        std::this_thread::sleep_for(100ms);
        return sink.write("x", 1);
      });
    };
  };
  struct Case {
    const char* path;
    int status;
    Body body;
    std::string code;  // empty: stored
  };
  const std::vector<Case> cases{
      {"/ok-trickles", 200, Body::Trickles, ""},
      {"/ok-stalls", 200, Body::Stalls, ""},
      {"/ok-breaks", 201, Body::BreaksOff, ""},
      {"/error-breaks", 500, Body::BreaksOff, "upload.http"},
      {"/error-stalls", 503, Body::Stalls, "upload.http"},
      {"/forbidden-breaks", 403, Body::BreaksOff, "upload.forbidden"},
  };
  for (const auto& c : cases) srv.server.Put(c.path, answer(c.status, c.body));
  srv.start();
  auto quick = context();
  quick.settings.answer_body_timeout = 500ms;  // stalls end with what came, long before the idle limit
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Both the tag and the message are passed for every case; the helper compares the one that
    // fits the case's code.
    expect_outcome(send(request(srv.url(c.path, "https")), quick), c.code, "\"stored\"",
                   "对象存储返回 " + std::to_string(c.status) + " " + std::string(*http::reason_phrase(c.status)) +
                       ":<Error>InternalError");
  }
}

TEST_F(UploadPutTest, CancelStopsTheRunningUploadWithoutWaitingForTheServer) {
  std::atomic<bool> reading{false};
  srv.server.Put("/stall", [&](const httplib::Request&, httplib::Response&, const httplib::ContentReader& read) {
    // Blocking in the first piece stops the server from reading on, so the client is caught in the
    // middle of sending.
    read([&](const char*, size_t) {
      reading = true;
      return gate.wait(60s);
    });
  });
  srv.start();
  // Far more than the socket buffers hold, so the upload cannot finish sending while the server is
  // not reading.
  write_pattern(file, 64 << 20);
  std::thread canceller([&] {
    while (!reading || !state.running("task-1")) std::this_thread::sleep_for(5ms);
    state.cancel("task-1");
  });
  // The gate is still closed at this point, so only the cancel can have brought this answer.
  auto r = send(request(srv.url("/stall", "https"), 0, 64 << 20), context());
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "upload.cancelled");
  EXPECT_EQ(r.error().message(), "上传已取消");
  EXPECT_FALSE(state.running("task-1"));
  state.cancel("task-1");  // nothing runs under it any more: no effect, no error
}

// Accepts one TLS connection, reads part of the request, sends `answer` (when given)
// and drops the connection with a reset, as a storage node that fails mid-request or
// mid-answer.
class ResettingServer {
 public:
  // The socket listens before the thread starts, so `port` is valid at once and a client may
  // connect before `accept` is reached. Only one connection is served, so every request needs a
  // server of its own.
  explicit ResettingServer(std::size_t reset_after, std::string answer = {}) : answer_(std::move(answer)) {
    auto listener = listen_on_loopback(1);
    listener_ = listener.fd;
    port = listener.port;
    thread_ = std::thread([this, reset_after] { serve(reset_after); });
  }
  ~ResettingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown before this wakes a thread still blocked in `accept` because no client came.
    // The descriptor is closed only after the join, so the thread cannot use a number that has
    // been given to another file.
    thread_.join();
    ::close(listener_);
  }
  int port = 0;

 private:
  void serve(std::size_t reset_after) {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, test_ca().cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, test_ca().key.c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buf[16384];
      std::size_t got = 0;
      // Counts decrypted bytes, the request's head included. A client that closes early ends the
      // loop too.
      while (got < reset_after) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (!answer_.empty()) {
        SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
        std::this_thread::sleep_for(200ms);  // the client reads what came before the reset
      }
    }
    // Lingering switched on with a time of zero makes `close` send a reset and drop unsent data,
    // where a plain close would end the connection in order.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    // The descriptor is already closed; `SSL_set_fd` leaves its ownership with the caller, so this
    // does not close it a second time.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  std::string answer_;
  int listener_ = -1;
  std::thread thread_;
};

TEST_F(UploadPutTest, AConnectionResetMidBodyIsANetworkError) {
  // The reset comes after 1 MiB of a 16 MiB body and without any answer, so there is nothing to
  // report but the broken connection.
  write_pattern(file, 16 << 20);
  ResettingServer resetting(1 << 20);
  auto r = send(request("https://127.0.0.1:" + std::to_string(resetting.port) + "/o", 0, 16 << 20), context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "upload.network") << r.error().message();
}

TEST_F(UploadPutTest, AnAnswerCutOffByAResetIsStillTheStoragesAnswer) {
  write_pattern(file, 1000);
  struct Case {
    std::string answer;
    std::string code;  // empty: stored
  };
  // Both answers promise 100 bytes and deliver 10 and 15. The successful one still counts as
  // stored with its tag, and the failed one quotes the 15 bytes that came.
  const std::vector<Case> cases{
      {"HTTP/1.1 200 OK\r\nETag: \"reset\"\r\nContent-Length: 100\r\n\r\n0123456789", ""},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n<Error>Internal", "upload.http"},
  };
  for (const auto& c : cases) {
    ResettingServer resetting(1000, c.answer);  // the request's head and most of its body
    expect_outcome(send(request("https://127.0.0.1:" + std::to_string(resetting.port) + "/o", 0, 1000), context()),
                   c.code, "\"reset\"", "对象存储返回 500 Internal Server Error:<Error>Internal");
  }
}

// Ranges beyond their host's limit wait without a thread, and a cancel answers one of
// them at once although it has not started yet.
TEST_F(UploadPutTest, AWaitingRangeIsCancelledAtOnce) {
  std::atomic<int> arrived{0};
  srv.server.Put("/stall", [&](const httplib::Request&, httplib::Response&) {
    ++arrived;
    gate.wait(60s);
  });
  srv.start();
  UploadPutState one_per_host(1);
  auto ctx = context();
  // Takes over the fixture's settings but uses the local state, which allows one upload per host.
  PutContext single{ctx.recordings_dir, one_per_host, ctx.emit, ctx.settings};
  auto first = request(srv.url("/stall", "https"));
  first.task_id = "first";
  auto second = first;
  second.task_id = "second";
  auto first_answer = std::make_shared<std::promise<UploadResult<PutResult>>>();
  auto second_answer = std::make_shared<std::promise<UploadResult<PutResult>>>();
  // Calls `upload_put` directly, since `send` would block on the first upload and the second could
  // never be queued beside it.
  upload_put(first, single, [first_answer](UploadResult<PutResult> r) { first_answer->set_value(std::move(r)); });
  upload_put(second, single, [second_answer](UploadResult<PutResult> r) { second_answer->set_value(std::move(r)); });
  while (arrived == 0) std::this_thread::sleep_for(5ms);
  // An upload counts as running from its enrolment on, even while it waits for a place. That is
  // what makes it possible to cancel it.
  EXPECT_TRUE(one_per_host.running("second"));

  one_per_host.cancel("second");
  // Returns while the first upload is still stalled, so the cancelled one did not have to get the
  // place before it could answer.
  auto cancelled = second_answer->get_future().get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), "upload.cancelled");
  EXPECT_EQ(arrived, 1);  // the first still holds the host's only place

  // Ends the stalled upload as well, so both have answered before the local state goes out of
  // scope.
  one_per_host.cancel("first");
  auto stopped = first_answer->get_future().get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "upload.cancelled");
}

// An upload the user waits for goes out beside the one that holds its host's only
// place, with no yield of that place in sight; one that takes its turn keeps waiting.
TEST_F(UploadPutTest, AnUploadTheUserWaitsForGoesOutBesideAStalledOne) {
  std::atomic<int> stalled{0}, stored{0};
  srv.server.Put("/stall", [&](const httplib::Request&, httplib::Response&, const httplib::ContentReader&) {
    ++stalled;
    gate.wait(300s);
  });
  srv.server.Put("/o", [&](const httplib::Request&, httplib::Response& res) {
    ++stored;
    res.set_header("ETag", "\"o\"");
  });
  srv.start();
  // Neither a yield nor the idle bound frees the place while the test looks.
  UploadPutState one_place(1, std::chrono::hours(1));
  auto ctx = context(std::chrono::hours(1));
  PutContext single{ctx.recordings_dir, one_place, ctx.emit, ctx.settings};
  // The callback shares ownership of the promise, which therefore lasts until both the test and
  // the callback are done with it.
  auto answer_into = [](std::shared_ptr<std::promise<UploadResult<PutResult>>> promise) {
    return [promise](UploadResult<PutResult> r) { promise->set_value(std::move(r)); };
  };
  auto stall = request(srv.url("/stall", "https"));
  stall.task_id = "stall";
  auto stall_answer = std::make_shared<std::promise<UploadResult<PutResult>>>();
  upload_put(stall, single, answer_into(stall_answer));
  // The stalled upload must hold the only place before the others are handed in, or one of them
  // might take it first.
  ASSERT_TRUE(eventually([&] { return stalled == 1; }));

  auto queued = request(srv.url("/o", "https"));
  queued.task_id = "queued";
  auto queued_answer = std::make_shared<std::promise<UploadResult<PutResult>>>();
  upload_put(queued, single, answer_into(queued_answer));
  auto asked = queued;
  asked.task_id = "asked";
  // This upload is handed in after the queued one, so if it goes out first, that is due to this
  // flag and not to its turn.
  asked.user_waits = true;
  auto asked_answer = std::make_shared<std::promise<UploadResult<PutResult>>>();
  upload_put(asked, single, answer_into(asked_answer));

  auto answered = asked_answer->get_future();
  // The wait is bounded so that a blocked upload fails with a message; a plain `get` would hang
  // here.
  ASSERT_EQ(answered.wait_for(60s), std::future_status::ready) << "the upload asked for waited for the host's place";
  expect_outcome(answered.get(), "", "\"o\"", "");
  // One stored answer is the urgent upload's own, so the queued one has not reached the server.
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(one_place.running("queued")) << "an upload taking its turn passed the stalled one";

  // The order matters: the queued upload is cancelled while the stalled one still holds the place.
  // Cancelling the stalled one first would free it, and the queued one could go out and raise
  // `stored` to 2.
  for (const auto& [task, answer] : {std::pair{"queued", queued_answer}, std::pair{"stall", stall_answer}}) {
    one_place.cancel(task);
    auto cancelled = answer->get_future().get();
    ASSERT_FALSE(cancelled) << task;
    EXPECT_EQ(cancelled.error().code(), "upload.cancelled");
  }
  EXPECT_EQ(stored, 1);
}

// Two uploads can share an ID for a while, for example when a retry starts before the earlier
// attempt has ended.
TEST(UploadPutState, OverlappingUploadsOfOneIdStayCancellable) {
  UploadPutState state;
  auto earlier = state.enroll("t");
  auto later = state.enroll("t");
  // Dropping the handle ends the enrolment. It must remove only its own entry, or the later upload
  // would no longer be found by `cancel`.
  earlier.reset();  // the earlier upload ends first
  ASSERT_TRUE(state.running("t"));
  state.cancel("t");
  EXPECT_TRUE(later->token().stop_requested());
  // A cancelled ID stops counting as running at once, although `later` is still held.
  EXPECT_FALSE(state.running("t"));

  auto a = state.enroll("a");
  auto b = state.enroll("b");
  state.cancel("a");
  EXPECT_TRUE(a->token().stop_requested());
  EXPECT_FALSE(b->token().stop_requested());
}

TEST(PutRequestJson, ReadsTheObjectAndTheArrayForm) {
  // The unknown key "extra" is ignored, so a sender may add fields without breaking the reader.
  auto object = json::parse_strict(
      R"({"taskId":"k:1","url":"https://s/o","headers":{"Content-Type":"audio/mpeg","x-a":"1"},"path":"/p","offset":5,"length":7,"extra":1})");
  auto r = json::read<PutRequest>(*object);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->task_id, "k:1");
  ASSERT_EQ(r->headers.size(), 2u);
  EXPECT_EQ(r->headers[0].name, "Content-Type");
  EXPECT_EQ(r->offset, 5u);
  EXPECT_EQ(r->length, 7u);

  // The flag is optional and false by default, so an upload takes its turn unless the request says
  // otherwise.
  EXPECT_FALSE(r->user_waits);

  // The array form goes by position: ID, URL, headers, path, offset, length. The flag may follow
  // as a seventh element.
  auto array = json::parse_strict(R"(["k:2","https://s/o",{},"/p",0,1])");
  ASSERT_TRUE(json::read<PutRequest>(*array));
  for (auto asked : {R"({"taskId":"k","url":"u","headers":{},"path":"/p","offset":0,"length":1,"userWaits":true})",
                     R"(["k","u",{},"/p",0,1,true])"}) {
    auto waited = json::read<PutRequest>(*json::parse_strict(asked));
    ASSERT_TRUE(waited) << asked;
    EXPECT_TRUE(waited->user_waits) << asked;
  }

  // All four are valid JSON and fail only on reading: a missing length, a number as a header's
  // value, a negative offset and a string in place of a boolean. Nothing is filled in or
  // converted.
  for (auto bad : {R"({"taskId":"k","url":"u","headers":{},"path":"/p","offset":0})",
                   R"({"taskId":"k","url":"u","headers":{"a":1},"path":"/p","offset":0,"length":1})",
                   R"({"taskId":"k","url":"u","headers":{},"path":"/p","offset":-1,"length":1})",
                   R"({"taskId":"k","url":"u","headers":{},"path":"/p","offset":0,"length":1,"userWaits":"yes"})"}) {
    EXPECT_FALSE(json::read<PutRequest>(*json::parse_strict(bad))) << bad;
  }
}

TEST(ClientInfo, DescribesTheDistributionFromTheReleaseFiles) {
  TempDir tmp;
  auto os = tmp.path / "os-release", lsb = tmp.path / "lsb-release";
  struct Case {
    std::string os_release, lsb_release, expected;
  };
  // The second file supplies the values when the first one has none. A version without a name
  // gives "unknown", a name without a version stands alone, and with neither the brackets are left
  // out.
  std::vector<Case> cases{
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\n", "", "Linux (Ubuntu 24.04)"},
      {"NAME=Ubuntu\n", "", "Linux (Ubuntu)"},
      {"VERSION_ID=24.04\n", "", "Linux (unknown 24.04)"},
      {"", "DISTRIB_ID=Debian\nDISTRIB_RELEASE=12\n", "Linux (Debian 12)"},
      {"", "", "Linux"},
  };
  for (const auto& c : cases) {
    // The temporary stream replaces the previous case's content and is closed at the end of the
    // statement, so the text is on disk before `client_info` reads it.
    std::ofstream(os) << c.os_release;
    std::ofstream(lsb) << c.lsb_release;
    auto info = client_info("1.0.0", os, lsb);
    EXPECT_EQ(info.os_version, c.expected);
    EXPECT_EQ(info.to_json().dump(),
              json::Value({{"appVersion", "1.0.0"}, {"osName", "Linux"}, {"osVersion", c.expected}}).dump());
  }
}

}  // namespace
}  // namespace ostrel::transfer
