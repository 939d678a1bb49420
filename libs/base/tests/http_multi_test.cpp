#include "ostrel/base/http_multi.hpp"
#include "ostrel/testing/loopback.hpp"
#include "ostrel/testing/silent_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

using Answer = std::shared_future<http::Result<http::Response>>;

// Sends a GET through the loop; its answer, once it comes.
Answer get(http::TransferLoop& loop, const http::Client& client, const std::string& url, std::stop_token stop = {}) {
  auto promise = std::make_shared<std::promise<http::Result<http::Response>>>();
  Answer answer = promise->get_future().share();
  loop.fetch(client, {.url = url}, {.stop = stop},
             [promise](http::Result<http::Response> r) { promise->set_value(std::move(r)); });
  return answer;
}

bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!probe()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool ready(const Answer& a, std::chrono::milliseconds within = 0ms) {
  return a.wait_for(within) == std::future_status::ready;
}

class TransferLoopTest : public ::testing::Test {
 protected:
  TransferLoopTest() {
    good.server.Get("/hello",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    good.start();
  }
  http::Client client{http::Options{.user_agent = "Ostrel-Client/test", .connect_timeout = 5s, .idle_timeout = 20s}};
  testing::Loopback<> good;
  testing::SilentServer silent;
};

// A silent host takes its places and no more; others go at once, a waiting one can be
// cancelled, and the loop's end answers everything still open.
TEST_F(TransferLoopTest, ASilentHostHoldsOnlyItsOwnPlaces) {
  std::vector<Answer> stalled;
  std::vector<std::stop_source> stops(4);
  {
    http::TransferLoop loop("test-loop", 3);
    for (auto& stop : stops) stalled.push_back(get(loop, client, silent.url("/x"), stop.get_token()));
    ASSERT_TRUE(eventually([&] { return silent.accepted() == 3; }, 10s));

    auto other = get(loop, client, good.url("/hello"));
    ASSERT_TRUE(ready(other, 10s));
    ASSERT_TRUE(other.get()) << other.get().error().message;
    EXPECT_EQ(other.get()->body, "hello");

    stops[3].request_stop();  // the one still waiting for a place
    ASSERT_TRUE(ready(stalled[3], 5s));
    EXPECT_EQ(stalled[3].get().error().kind, http::ErrorKind::Cancelled);
    stops[0].request_stop();  // a running one: its place goes to nobody, none waits
    ASSERT_TRUE(ready(stalled[0], 5s));
    EXPECT_EQ(stalled[0].get().error().kind, http::ErrorKind::Cancelled);
    EXPECT_EQ(silent.accepted(), 3);
    EXPECT_FALSE(ready(stalled[1]) || ready(stalled[2]));
  }
  for (auto& answer : stalled) {
    ASSERT_TRUE(ready(answer));
    EXPECT_EQ(answer.get().error().kind, http::ErrorKind::Cancelled);
  }
}

// The total bound of a transfer that waited for its host counts from its own start.
TEST_F(TransferLoopTest, ATotalBoundCountsFromTheTransfersOwnStart) {
  http::TransferLoop loop("test-loop", 1);
  http::Client bounded{http::Options{.connect_timeout = 5s, .idle_timeout = 20s, .total_timeout = 600ms}};
  const auto began = std::chrono::steady_clock::now();
  auto first = get(loop, bounded, silent.url("/a"));
  auto second = get(loop, bounded, silent.url("/b"));
  ASSERT_TRUE(ready(second, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1200ms);
  for (const auto& answer : {first, second}) EXPECT_EQ(answer.get().error().kind, http::ErrorKind::Timeout);
  EXPECT_EQ(silent.accepted(), 2);
}

TEST_F(TransferLoopTest, RequestsThatCannotBeSentAreAnsweredWithTheirError) {
  http::TransferLoop loop("test-loop");
  auto no_url = get(loop, client, "not a url");
  ASSERT_TRUE(ready(no_url));  // before anything is queued
  EXPECT_EQ(no_url.get().error().kind, http::ErrorKind::InvalidRequest);
  auto promise = std::make_shared<std::promise<http::Result<http::Response>>>();
  loop.fetch(client, {.url = good.url("/hello"), .headers = {{"X-Bad\r\n", "1"}}}, {},
             [promise](http::Result<http::Response> r) { promise->set_value(std::move(r)); });
  auto refused = promise->get_future();
  ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(refused.get().error().kind, http::ErrorKind::InvalidRequest);
}

// One host whose transfers stall: "/stall" answers nothing, "/big" sends the first part
// of its body and then nothing, until the test ends; a second request for "/big" gets
// the rest by its range, or the whole body again when `ranges` is off.
class StallingHostTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kBig = 100'000;
  static constexpr std::size_t kFirstPart = 40'000;

  StallingHostTest() {
    for (std::size_t i = 0; i < kBig; ++i) body.push_back(static_cast<char>('a' + i % 26));
    host.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    host.server.Get("/hello",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    host.server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      ++stall_requests;
      gate.wait(60s);
      res.set_content("late", "text/plain");
    });
    host.server.Get("/big", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Range")) ranges_asked.push_back(req.get_header_value("Range"));
      if (big_requests++ == 0) {
        res.set_content_provider(kBig, "audio/mpeg", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(body.data(), kFirstPart);
          gate.wait(60s);
          return false;
        });
        return;
      }
      if (ranges) return res.set_content(body, "audio/mpeg");  // the server answers the range itself
      // Chunked, the server cannot cut a range out of it: the whole body again.
      res.set_chunked_content_provider("audio/mpeg", [this](std::size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      });
    });
    host.start();
  }
  ~StallingHostTest() override { gate.open(); }

  // Streams a GET through the loop into `into`; its answer, once it comes.
  Answer stream(http::TransferLoop& loop, const std::string& path, std::string& into) {
    auto promise = std::make_shared<std::promise<http::Result<http::Response>>>();
    Answer answer = promise->get_future().share();
    loop.stream(
        client, {.url = host.url(path)},
        [&into](const http::Head&, std::string_view piece) {
          into.append(piece);
          return true;
        },
        {}, [promise](http::Result<http::Response> r) { promise->set_value(std::move(r)); });
    return answer;
  }

  http::Client client{http::Options{.user_agent = "Ostrel-Client/test", .connect_timeout = 5s, .idle_timeout = 60s}};
  std::string body;
  testing::Gate gate;
  std::atomic<int> stall_requests{0};
  std::atomic<int> big_requests{0};
  std::vector<std::string> ranges_asked;
  bool ranges = true;
  testing::Loopback<> host;
};

// Transfers that hold every place of a host and move nothing give their places up to
// the one waiting, then wait behind it and start again.
TEST_F(StallingHostTest, StalledTransfersGiveTheirPlacesToTheOneWaiting) {
  http::TransferLoop loop("test-loop", 2, 300ms);
  std::vector<Answer> stalled;
  for (int i = 0; i < 2; ++i) stalled.push_back(get(loop, client, host.url("/stall")));
  ASSERT_TRUE(eventually([&] { return stall_requests == 2; }, 10s));
  auto waiting = get(loop, client, host.url("/hello"));
  ASSERT_TRUE(ready(waiting, 20s));
  ASSERT_TRUE(waiting.get()) << waiting.get().error().message;
  EXPECT_EQ(waiting.get()->body, "hello");
  EXPECT_TRUE(eventually([&] { return stall_requests == 4; }, 10s)) << "the stalled ones start again";
  for (const auto& a : stalled) EXPECT_FALSE(ready(a)) << "giving a place up is no answer";
}

// A download that gave its place up goes on from the bytes it had, whether the host
// honours the range or sends the whole body again.
TEST_F(StallingHostTest, AStalledDownloadGoesOnFromTheBytesItHad) {
  for (bool honour_ranges : {true, false}) {
    SCOPED_TRACE(honour_ranges ? "range honoured" : "whole body again");
    ranges = honour_ranges;
    big_requests = 0;
    ranges_asked.clear();
    http::TransferLoop loop("test-loop", 1, 300ms);
    std::string received;
    auto big = stream(loop, "/big", received);
    ASSERT_TRUE(eventually([&] { return big_requests == 1; }, 10s));
    auto waiting = get(loop, client, host.url("/hello"));
    ASSERT_TRUE(ready(waiting, 20s));
    ASSERT_TRUE(ready(big, 20s));
    ASSERT_TRUE(big.get()) << big.get().error().message;
    EXPECT_EQ(received.size(), kBig);
    EXPECT_TRUE(received == body) << "every byte once, in order";
    EXPECT_EQ(ranges_asked, std::vector<std::string>{fmt::format("bytes={}-", kFirstPart)});
  }
}

// What the user waits for does not queue behind a host's stalled transfers.
TEST_F(StallingHostTest, WhatTheUserWaitsForStartsAtOnce) {
  http::TransferLoop loop("test-loop", 2, 60s);
  std::vector<Answer> stalled;
  for (int i = 0; i < 3; ++i) stalled.push_back(get(loop, client, host.url("/stall")));
  ASSERT_TRUE(eventually([&] { return stall_requests == 2; }, 10s));
  auto promise = std::make_shared<std::promise<http::Result<http::Response>>>();
  loop.fetch(
      client, {.url = host.url("/hello")}, {},
      [promise](http::Result<http::Response> r) { promise->set_value(std::move(r)); }, 1 << 20, http::Priority::Waited);
  auto waited = promise->get_future();
  ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
  auto answer = waited.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "hello");
  EXPECT_EQ(stall_requests, 2) << "the queued one still waits";
}

}  // namespace
}  // namespace ostrel
