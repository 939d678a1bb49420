#include "ostrel/transfer/net.hpp"

#include "fixtures.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace ostrel::transfer {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::Loopback;

// Records the pause the loop asks for after each result. The first `budget` pauses
// pass at once; later ones wait for a wake-up, so the test can look at a still loop.
class RecordingClock final : public ProbeClock {
 public:
  explicit RecordingClock(std::size_t budget) : budget_(budget) {}

  void wait(Notifier& wake, std::chrono::milliseconds delay) override {
    bool free;
    {
      std::lock_guard lock(mutex_);
      delays_.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay));
      free = delays_.size() <= budget_;
      cv_.notify_all();
    }
    if (!free) wake.wait_for(60s);
  }

  // The first `n` pauses, once the loop has asked for them.
  std::vector<std::chrono::seconds> delays(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 30s, [&] { return delays_.size() >= n; });
    return {delays_.begin(), delays_.begin() + static_cast<std::ptrdiff_t>(std::min(n, delays_.size()))};
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return delays_.size();
  }

 private:
  std::size_t budget_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::chrono::seconds> delays_;
};

// A port that accepts connections (the kernel does) and never answers.
class BlackHole {
 public:
  BlackHole() {
    auto listener = listen_on_loopback(16);
    fd_ = listener.fd;
    url = "http://127.0.0.1:" + std::to_string(listener.port) + "/api";
  }
  ~BlackHole() { ::close(fd_); }
  std::string url;

 private:
  int fd_ = -1;
};

class NetTest : public ::testing::Test {
 protected:
  ~NetTest() override {
    // Ends the loops: each sees a newer generation once it wakes.
    state->generation += 1;
    state->notify.notify_all();
  }

  ProbeSettings settings(std::size_t budget) {
    clock = std::make_shared<RecordingClock>(budget);
    return ProbeSettings{.emit = events.sink(),
                         .user_agent = "Ostrel-Client/9.9.9",
                         .clock = clock,
                         .request_timeout = 2s,
                         .ca_file_for_tests = {}};
  }
  std::vector<std::string> published() const {
    std::vector<std::string> out;
    for (const auto& p : events.payloads("net://state")) out.push_back(p.dump());
    return out;
  }

  std::shared_ptr<NetState> state = std::make_shared<NetState>();
  std::shared_ptr<RecordingClock> clock;
  EventRecorder events;
  testing::Gate body;  // outlives the server, whose handlers may still wait on it
  Loopback<> srv;
};

const std::string kOnline = R"({"online":true,"known":true})";
const std::string kOffline = R"({"online":false,"known":true})";

TEST(ProbeDelay, BacksOffFromThreeToThirtySecondsAndRestsTwentyWhileOnline) {
  using std::chrono::seconds;
  EXPECT_EQ(probe_delay(0, true), seconds(20));
  EXPECT_EQ(probe_delay(1, true), seconds(3));
  EXPECT_EQ(probe_delay(1, false), seconds(3));
  EXPECT_EQ(probe_delay(2, false), seconds(6));
  EXPECT_EQ(probe_delay(3, false), seconds(12));
  EXPECT_EQ(probe_delay(4, false), seconds(24));
  EXPECT_EQ(probe_delay(5, false), seconds(30));
  EXPECT_EQ(probe_delay(UINT32_MAX, false), seconds(30));
}

TEST_F(NetTest, BeforeAnyStartNothingIsKnownAndBadUrlsAreRefused) {
  EXPECT_EQ(net_status(*state), (NetStatus{false, false}));
  net_report_failure(*state);
  for (auto url : {"ftp://127.0.0.1/", "HTTP://127.0.0.1/", ""}) {
    auto r = net_start(state, url, settings(0));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().code, "net.bad_url");
    EXPECT_EQ(r.error().message, "探活地址必须是 http(s) 地址");
  }
  EXPECT_EQ(state->generation, 0u);
  EXPECT_FALSE(state->url);
}

TEST_F(NetTest, AnyAnswerIsOnlineEvenAServerError) {
  std::atomic<int> hits{0};
  srv.server.Get("/api", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    EXPECT_EQ(req.get_header_value("User-Agent"), "Ostrel-Client/9.9.9");
    res.status = 500;
    res.set_content("down for maintenance", "text/plain");
  });
  srv.start();
  auto probe = settings(0);
  auto first = net_start(state, srv.url("/api"), probe);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (NetStatus{false, false}));  // the loop has not answered yet
  EXPECT_EQ(clock->delays(1), std::vector{20s});
  EXPECT_EQ(net_status(*state), (NetStatus{true, true}));
  EXPECT_EQ(published(), std::vector{kOnline});

  // The same URL again: no new loop, no wake-up, the current answer.
  auto again = net_start(state, srv.url("/api"), probe);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (NetStatus{true, true}));
  EXPECT_EQ(state->generation, 1u);
  EXPECT_EQ(hits, 1);

  // A reported failure makes the waiting loop probe at once.
  while (clock->count() < 2) {
    net_report_failure(*state);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(hits, 2);
  EXPECT_EQ(published(), std::vector{kOnline});
}

// The answer's head decides: a body that is slow to come, or never comes, changes
// nothing, whatever the status.
TEST_F(NetTest, AHeadWhoseBodyStallsIsOnline) {
  for (auto [path, status] : {std::pair{"/ok", 200}, {"/down", 503}}) {
    srv.server.Get(path, [&, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content_provider(1 << 20, "application/json", [&](size_t, size_t, httplib::DataSink&) {
        body.wait(30s);  // far beyond the probe's time-out of 2 s
        return false;
      });
    });
  }
  srv.start();
  ASSERT_TRUE(net_start(state, srv.url("/ok"), settings(0)));
  EXPECT_EQ(clock->delays(1), std::vector{20s});
  ASSERT_TRUE(net_start(state, srv.url("/down"), settings(0)));
  EXPECT_EQ(clock->delays(1), std::vector{20s});
  EXPECT_EQ(published(), std::vector{kOnline});
  EXPECT_EQ(net_status(*state), (NetStatus{true, true}));
  body.open();
}

TEST_F(NetTest, RefusedConnectionsBackOffAndPublishOfflineOnce) {
  auto r = net_start(state, "http://127.0.0.1:" + std::to_string(closed_port()) + "/api", settings(6));
  ASSERT_TRUE(r);
  EXPECT_EQ(clock->delays(7), (std::vector{3s, 6s, 12s, 24s, 30s, 30s, 30s}));
  EXPECT_EQ(published(), std::vector{kOffline});
  EXPECT_EQ(net_status(*state), (NetStatus{false, true}));
}

TEST_F(NetTest, ABlackHoleTimesOutAsOffline) {
  BlackHole hole;
  ASSERT_TRUE(net_start(state, hole.url, settings(1)));
  EXPECT_EQ(clock->delays(2), (std::vector{3s, 6s}));
  EXPECT_EQ(published(), std::vector{kOffline});

  // A scheme with nothing after it passes the check and fails every request.
  auto empty = std::make_shared<NetState>();
  ASSERT_TRUE(net_start(empty, "https://", settings(0)));
  EXPECT_EQ(clock->delays(1), std::vector{3s});
  EXPECT_EQ(net_status(*empty), (NetStatus{false, true}));
  empty->generation += 1;
  empty->notify.notify_all();
}

TEST_F(NetTest, OneFailureAfterOnlineIsForgivenTwoAreNot) {
  // up, down, up, down, down, up: a "down" answers too late for the probe's time-out.
  const std::vector<bool> script{true, false, true, false, false, true};
  std::atomic<std::size_t> hit{0};
  srv.server.Get("/api", [&](const httplib::Request&, httplib::Response& res) {
    auto i = hit++;
    if (i < script.size() && !script[i]) std::this_thread::sleep_for(5s);
    res.status = 204;
  });
  srv.start();
  ASSERT_TRUE(net_start(state, srv.url("/api"), settings(5)));
  EXPECT_EQ(clock->delays(6), (std::vector{20s, 3s, 20s, 3s, 6s, 20s}));
  EXPECT_EQ(published(), (std::vector{kOnline, kOffline, kOnline}));
}

TEST_F(NetTest, ALoopWhoseUrlWasReplacedPublishesNothing) {
  testing::Gate old_answer;
  std::atomic<bool> asked{false}, answered{false};
  srv.server.Get("/old", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    old_answer.wait(30s);  // the URL changes meanwhile
    res.status = 200;
    answered = true;
  });
  srv.start();
  auto probe = settings(0);
  probe.request_timeout = 30s;
  ASSERT_TRUE(net_start(state, srv.url("/old"), probe));
  while (!asked) std::this_thread::sleep_for(2ms);
  auto changed = net_start(state, "http://127.0.0.1:0/new", probe);  // fails at once, every time
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, (NetStatus{false, false}));  // the previous answer: none yet
  EXPECT_EQ(state->generation, 2u);
  EXPECT_EQ(clock->delays(1), std::vector{3s});  // the new loop's first result
  old_answer.open();
  while (!answered) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(300ms);  // room for the old loop to publish, were it to
  EXPECT_EQ(published(), std::vector{kOffline});
  EXPECT_EQ(net_status(*state), (NetStatus{false, true}));
  EXPECT_EQ(clock->count(), 1u);
}

}  // namespace
}  // namespace ostrel::transfer
