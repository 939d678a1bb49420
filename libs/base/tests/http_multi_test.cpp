#include "ostrel/base/http_multi.hpp"
#include "ostrel/testing/loopback.hpp"
#include "ostrel/testing/silent_server.hpp"

#include <gtest/gtest.h>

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
  loop.fetch(client, {.url = url}, {.stop = stop}, [promise](http::Result<http::Response> r) { promise->set_value(std::move(r)); });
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
    good.server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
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

}  // namespace
}  // namespace ostrel
