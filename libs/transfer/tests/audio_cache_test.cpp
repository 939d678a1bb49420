/*
 * Exercises the audio cache's fetch, lookup, status, cancel, limit and clear calls against HTTP
 * servers on the loopback, with each user's files under a temporary folder. The routes count
 * requests, fail, stream or stall, so a test can tell a cache hit from a download and hold a
 * download at a known point. Fetches answer through a callback; the fixture's helpers wait for it,
 * while the tests about timing and cancelling keep the futures themselves. The clock behind the
 * cache's time stamps is moved by hand, but timeouts run in real time. Tests that need a user must
 * open one before they fetch.
 */
#include "ostrel/transfer/audio_cache.hpp"

#include "fixtures.hpp"
#include "user_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace ostrel::transfer {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::Loopback;

// The handlers run on server threads and share the hit counter and the gates with the test's own
// thread, which is why the counter is atomic. The user's folder and store helpers assume u1,
// whichever user is open when the path is asked for.
class AudioCacheTest : public UserFixture {
 protected:
  AudioCacheTest() {
    // The number in the path is the size of the body: /bytes/5000 answers 5000 bytes. The length
    // is declared in the headers, so a client can refuse the file before it reads the body.
    srv.server.Get(R"(/bytes/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "audio/mpeg");
    });
    // The server types every body it sends; only an empty one goes out untyped.
    srv.server.Get("/untyped", [&](const httplib::Request&, httplib::Response&) { ++hits; });
    // The mixed case matters: the refusal expected in FailedDownloadsLeaveNothingBehind names this
    // type in lower case.
    srv.server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html></html>", "Text/HTML; Charset=UTF-8");
    });
    srv.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Chunked, so no length is declared and a client learns the size only by counting.
    // /stream/9000 goes out as pieces of 4096, 4096 and 808 bytes.
    srv.server.Get(R"(/stream/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      auto size = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("audio/mpeg", [size](size_t offset, httplib::DataSink& sink) {
        // The provider is called again after the last piece; done() is what ends the body, here
        // once offset has reached size.
        if (offset >= size) {
          sink.done();
          return true;
        }
        std::string piece(std::min<size_t>(4096, size - offset), 'b');
        return sink.write(piece.data(), piece.size());
      });
    });
    // Answers with the status in its path once that status's gate opens.
    srv.server.Get(R"(/gated/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      // Counted before the wait, so a test that sees the count rise knows the request has arrived
      // and is being held.
      ++hits;
      res.status = std::stoi(req.matches[1]);
      (res.status == 200 ? gate_ok : gate_fail).wait(30s);
      res.set_content("audio", "audio/mpeg");
    });
    srv.start();
    // now reads the clock at each call, so a test moves the cache's time just by assigning to it,
    // even after the settings were handed over.
    settings = CacheSettings{.user_agent = "Ostrel-Client/9.9.9",
                             .connect_timeout = 5s,
                             .idle_timeout = 5s,
                             .total_timeout = 30s,
                             .now = [this] { return clock.load(); }};
  }
  // A test that ends early may leave a handler blocked on a gate. Opening both lets it return now
  // instead of holding a server thread for up to 30 seconds.
  ~AudioCacheTest() override {
    gate_ok.open();
    gate_fail.open();
  }

  std::filesystem::path user_dir() const { return tmp.path / "users" / "u1"; }
  std::shared_ptr<store::Store> user_store() { return (*offline.current())->store; }
  // A fetch under the limit given, as the installation's setting.
  std::expected<void, std::string> download(const std::string& id, const std::string& path, std::uint64_t limit) {
    // Written straight to the settings because audio_cache_set_limit would refuse limits as small
    // as the 30 or 100 bytes used here. The value stays stored for later fetches in the same test.
    if (!global->set_setting(kAudioCacheLimitKey, limit)) return std::unexpected("the limit was not stored");
    auto r = fetch(id, srv.url(path));
    if (!r) return std::unexpected(r.error().message);
    return {};
  }
  // The whole command, waited for.
  CommandResult<void> fetch(const std::string& id, const std::string& url) {
    return answer_of<CommandResult<void>>(
        [&](FetchDone done) { audio_cache_fetch(offline, state, *global, id, url, settings, std::move(done)); });
  }
  bool cached(const std::string& id) const { return std::filesystem::exists(cache_path(user_dir(), id)); }
  bool leftovers() const {
    // With an error code the iterator over a folder that does not exist is simply empty, so a user
    // with no audio folder has no leftovers and nothing is thrown.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(user_dir() / "audio", ec))
      if (e.path().string().ends_with(".part")) return true;
    return false;
  }

  Loopback<> srv;
  Gate gate_ok, gate_fail;
  std::atomic<int> hits{0};
  std::atomic<std::int64_t> clock{100};
  CacheSettings settings;
  AudioCacheState state;
};

TEST_F(AudioCacheTest, ArgumentsAreCheckedBeforeTheUserAndTheUserBeforeAnyWork) {
  // No user is open yet, so getting bad_id rather than no_user proves the order of the checks. 129
  // characters is one more than the longest id accepted below.
  for (const std::string& id : {std::string(129, 'a'), std::string(), std::string("a.b"), std::string("a/b")}) {
    auto r = fetch(id, srv.url("/bytes/1"));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().code, "audio_cache.bad_id");
    EXPECT_EQ(r.error().message, "文件 ID 含非法字符");
  }
  EXPECT_TRUE(validate_file_id(std::string(128, 'a')));
  auto ftp = fetch("f1", "ftp://127.0.0.1/a");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().code, "audio_cache.bad_url");
  // Id and address are both valid now, which leaves the absent user as the reason to refuse. The
  // hit count then shows that none of these calls reached the server.
  auto nobody = fetch("f1", srv.url("/bytes/1"));
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().code, "offline.no_user");
  EXPECT_EQ(hits, 0);
}

// Under the usual umask the cached audio and its folder are still the user's alone,
// and a part file an earlier run left open to others is made private too.
TEST_F(AudioCacheTest, CachedAudioIsTheUsersAlone) {
  open_user("u1");
  // The mask belongs to the whole process, so it is put back straight after the fetch, ahead of
  // the first assertion that could leave the test.
  const mode_t before = ::umask(022);
  std::filesystem::create_directories(user_dir() / "audio");
  // The folder and the part file start out readable by others, so the 0700 and 0600 found at the
  // end must come from the fetch itself.
  std::filesystem::permissions(user_dir() / "audio", std::filesystem::perms(0755));
  std::ofstream(cache_path(user_dir(), "f1").string() + ".part") << "left over";
  std::filesystem::permissions(cache_path(user_dir(), "f1").string() + ".part", std::filesystem::perms(0644));
  auto fetched = fetch("f1", srv.url("/bytes/100"));
  ::umask(before);
  ASSERT_TRUE(fetched) << fetched.error().message;
  auto mode = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions(); };
  EXPECT_EQ(mode(cache_path(user_dir(), "f1")), std::filesystem::perms(0600));
  EXPECT_EQ(mode(user_dir() / "audio"), std::filesystem::perms(0700));
}

TEST_F(AudioCacheTest, FetchStoresTheFileOnceAndLookupFindsItUntilItVanishes) {
  open_user("u1");
  ASSERT_TRUE(fetch("f1", srv.url("/bytes/5000")));
  EXPECT_EQ(std::filesystem::file_size(cache_path(user_dir(), "f1")), 5000u);
  EXPECT_FALSE(leftovers());
  EXPECT_FALSE(state.running("u1", "f1"));

  clock = 200;
  ASSERT_TRUE(fetch("f1", srv.url("/bytes/5000")));
  EXPECT_EQ(hits, 1);  // a hit sends nothing
  auto found = audio_cache_lookup(offline, "f1", settings);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, cache_path(user_dir(), "f1").string());
  EXPECT_EQ((*audio_cache_status(offline, *global)).total_bytes, 5000u);

  // The file goes but its row stays. The first lookup has to notice that, and the second shows
  // that the answer holds once the row is gone too.
  std::filesystem::remove(cache_path(user_dir(), "f1"));
  EXPECT_EQ(*audio_cache_lookup(offline, "f1", settings), std::nullopt);
  EXPECT_EQ(*audio_cache_lookup(offline, "f1", settings), std::nullopt);
  EXPECT_EQ((*audio_cache_status(offline, *global)).total_bytes, 0u);  // the row went with it

  // A file without its row is fetched again.
  std::ofstream(cache_path(user_dir(), "f2")) << "stale";
  ASSERT_TRUE(fetch("f2", srv.url("/bytes/7")));
  // The stale file held 5 bytes. A size of 7 means it was replaced: kept it would be 5, and
  // appended to it would be 12.
  EXPECT_EQ(std::filesystem::file_size(cache_path(user_dir(), "f2")), 7u);
}

TEST_F(AudioCacheTest, EvictionRemovesTheLeastRecentlyUsedAndSparesTheNewFile) {
  open_user("u1");
  // Stored at clock 101, 102 and 103, the three files of 10 bytes fill the limit of 30 exactly, so
  // nothing is evicted yet.
  for (auto id : {"a", "b", "c"}) {
    ++clock;
    ASSERT_TRUE(download(id, "/bytes/10", 30));
  }
  clock = 200;
  // The lookup moves "a" from 101 to 200, which leaves "b" at 102 as the oldest. Adding "d" would
  // make 40 bytes, so one file of 10 has to go, and it is "b".
  ASSERT_TRUE(*audio_cache_lookup(offline, "a", settings));  // "a" is now the most recent
  clock = 300;
  ASSERT_TRUE(download("d", "/bytes/10", 30));
  EXPECT_FALSE(cached("b"));
  EXPECT_TRUE(cached("a") && cached("c") && cached("d"));

  // A row whose stored path points elsewhere loses only the file its id names.
  auto outside = tmp.path / "precious.txt";
  std::ofstream(outside) << "keep";
  ASSERT_TRUE(user_store()->audio_cache_put("c", outside.string(), 10, 1));

  clock = 400;
  ASSERT_TRUE(download("e", "/bytes/30", 30));  // exactly the limit: every other file goes
  EXPECT_TRUE(cached("e"));
  EXPECT_FALSE(cached("a") || cached("c") || cached("d"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(*user_store()->audio_cache_total(), 30u);
}

TEST_F(AudioCacheTest, FailedDownloadsLeaveNothingBehind) {
  open_user("u1");
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::string message;
  };
  // The cases share one id, so a file or part left by one would show up in the next. In the last,
  // two pieces of 4096 bytes reach the limit of 8192 exactly and the third crosses it.
  std::vector<Case> cases{
      {"/missing", 100, "HTTP 404"},
      {"/page", 100, "响应不是音频(text/html; charset=utf-8)"},
      {"/bytes/101", 100, "文件超过缓存上限"},     // declared too large
      {"/stream/9000", 8192, "文件超过缓存上限"},  // grew too large while it came
  };
  for (const auto& c : cases) {
    auto r = download("x", c.path, c.limit);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_FALSE(cached("x")) << c.path;
    EXPECT_FALSE(leftovers()) << c.path;
  }
  EXPECT_EQ(*user_store()->audio_cache_total(), 0u);
  // The limit covers the whole cache: "z" takes all 8192 bytes, so the 100 bytes of "x" must be
  // evicted to make room for it.
  for (auto [id, path, limit] :
       {std::tuple{"x", "/bytes/100", 100}, {"y", "/untyped", 100}, {"z", "/stream/8192", 8192}}) {
    auto r = download(id, path, limit);  // exactly the limit; no content type is no refusal
    EXPECT_TRUE(r) << path << ": " << r.error();
  }

  // download() keeps only the message of an error, so the code is checked through fetch().
  auto through_command = fetch("m", srv.url("/missing"));
  ASSERT_FALSE(through_command);
  EXPECT_EQ(through_command.error().code, "audio_cache.download_failed");
  EXPECT_EQ(through_command.error().message, "HTTP 404");
  EXPECT_FALSE(state.running("u1", "m"));
}

TEST_F(AudioCacheTest, ASilentServerTimesOut) {
  open_user("u1");
  // Far below the 5 second connect bound and the 30 second total, so the idle bound is the one
  // that ends this fetch. The gate stays shut until the fixture is destroyed.
  settings.idle_timeout = 500ms;
  auto r = download("s", "/gated/200", kDefaultAudioCacheLimit);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Timeout"), std::string::npos) << r.error();
  EXPECT_FALSE(cached("s"));
}

TEST_F(AudioCacheTest, ASecondFetchOfTheSameIdWaitsForTheFirst) {
  open_user("u1");
  // Each status has its own gate: opening the one for 200 in the first round leaves the requests
  // of the second round still held.
  for (int status : {200, 500}) {
    const std::string id = "w" + std::to_string(status);
    const std::string url = srv.url("/gated/" + std::to_string(status));
    // Set back so that the loop below waits for this round's request. The second fetch starts only
    // once the first has reached the server, which settles which of the two downloads.
    hits = 0;
    auto first = std::async(std::launch::async, [&] { return fetch(id, url); });
    while (hits == 0) std::this_thread::sleep_for(2ms);
    auto second = std::async(std::launch::async, [&] { return fetch(id, url); });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);  // it waits for the first
    (status == 200 ? gate_ok : gate_fail).open();
    auto a = first.get(), b = second.get();
    EXPECT_EQ(hits, 1);
    if (status == 200) {
      EXPECT_TRUE(a && b);
    } else {
      // The fetch that waited made no request of its own, so it reports the failure in general
      // words, without an HTTP status.
      ASSERT_FALSE(b);
      EXPECT_EQ(b.error().code, "audio_cache.download_failed");
      EXPECT_EQ(b.error().message, "音频下载失败");
    }
    EXPECT_FALSE(state.running("u1", id));
  }
}

// Each user's cache is a folder of its own: a fetch of an id that another user is still
// downloading downloads it again, into its own user's folder.
TEST_F(AudioCacheTest, TwoUsersFetchingOneIdBothGetTheFile) {
  open_user("u1");
  const auto url = srv.url("/gated/200");
  auto first = std::async(std::launch::async, [&] { return fetch("shared", url); });
  // The user may change only after u1's request has arrived; before that, the first fetch might
  // not yet have taken u1's context.
  ASSERT_TRUE(eventually([&] { return hits == 1; }));
  open_user("u2");  // the running fetch keeps u1's context to its end
  auto second = std::async(std::launch::async, [&] { return fetch("shared", url); });
  ASSERT_TRUE(eventually([&] { return hits == 2; }));  // it did not wait for u1's download
  EXPECT_TRUE(state.running("u1", "shared") && state.running("u2", "shared"));
  gate_ok.open();
  auto a = first.get(), b = second.get();
  EXPECT_TRUE(a) << a.error().message;
  EXPECT_TRUE(b) << b.error().message;
  for (const auto* user : {"u1", "u2"}) {
    EXPECT_EQ(std::filesystem::file_size(cache_path(tmp.path / "users" / user, "shared")), 5u) << user;
    // u2 is the open user by now, so each replica is opened from its own path to find the row
    // there as well as the file.
    auto row = (*store::Store::open(tmp.path / "users" / user / "replica.db"))->audio_cache_get("shared", 1);
    EXPECT_TRUE(row && *row) << user;
  }
}

// Fetches never hold their caller, and every one ends within its bound: the one that
// downloads, the one that waits for it, and one that the single place of its host does
// not hold back, with a bound of its own.
TEST_F(AudioCacheTest, EveryFetchEndsWithinItsTotalBound) {
  open_user("u1");
  AudioCacheState one_per_host(1);
  // Much longer than the total bound, so a timeout here can only be the total one.
  settings.idle_timeout = 20s;
  settings.total_timeout = 700ms;
  auto queued_settings = settings;
  queued_settings.total_timeout = 300ms;
  using Answer = std::shared_ptr<std::promise<CommandResult<void>>>;
  Answer downloading = std::make_shared<Answer::element_type>(), waiting = std::make_shared<Answer::element_type>(),
         queued = std::make_shared<Answer::element_type>();
  // The callback shares ownership of its promise, so an answer that comes after a failed assertion
  // has ended the test still has somewhere to go.
  auto answer_to = [](Answer p) { return [p](CommandResult<void> r) { p->set_value(r); }; };
  const auto url = srv.url("/gated/200");  // never opened while the fetches run
  const auto began = std::chrono::steady_clock::now();
  audio_cache_fetch(offline, one_per_host, *global, "a", url, settings, answer_to(downloading));
  audio_cache_fetch(offline, one_per_host, *global, "a", url, settings, answer_to(waiting));
  audio_cache_fetch(offline, one_per_host, *global, "c", url, queued_settings, answer_to(queued));
  auto d = downloading->get_future(), w = waiting->get_future(), q = queued->get_future();
  EXPECT_EQ(d.wait_for(0s), std::future_status::timeout);  // the calls returned at once
  ASSERT_EQ(d.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(w.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(q.wait_for(20s), std::future_status::ready);
  // Counted from before the first call. Anything under 700 ms would mean that "a" failed for some
  // reason other than its bound.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 700ms);

  auto a = d.get(), b = w.get(), c = q.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().code, "audio_cache.download_failed");
  EXPECT_NE(a.error().message.find("Timeout"), std::string::npos) << a.error().message;
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "音频下载失败");
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message.find("Timeout"), std::string::npos) << c.error().message;
  // One request for "a" and one for "c". The second fetch of "a" sent none, and "c" reached the
  // server although the state was built with 1 and "a" was still stalled.
  EXPECT_EQ(hits, 2);
  EXPECT_FALSE(leftovers());
}

// Fetches from a host whose downloads all stall are no reason for one from another host
// to wait; each fetch is one the user waits for, so none of them waits for a place.
TEST_F(AudioCacheTest, AFetchFromAnotherHostIsNotHeldByStalledOnes) {
  open_user("u1");
  Loopback<> stalled;
  std::atomic<int> arrived{0};
  Gate release;
  stalled.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    release.wait(30s);
    res.set_content("late", "audio/mpeg");
  });
  stalled.start();
  std::vector<std::future<CommandResult<void>>> stuck;
  for (int i = 0; i < 8; ++i) {
    auto answer = std::make_shared<std::promise<CommandResult<void>>>();
    stuck.push_back(answer->get_future());
    // Each id is different, so each fetch downloads for itself; with one id, seven of them would
    // just wait for the first.
    audio_cache_fetch(offline, state, *global, "s" + std::to_string(i), stalled.url("/silent"), settings,
                      [answer](CommandResult<void> r) { answer->set_value(r); });
  }
  // All eight must be held at the server before the next fetch starts, or it might pass merely by
  // being early.
  ASSERT_TRUE(eventually([&] { return arrived == 8; }));
  auto good = std::async(std::launch::async, [&] { return fetch("good", srv.url("/bytes/1024")); });
  ASSERT_EQ(good.wait_for(10s), std::future_status::ready);
  auto r = good.get();
  EXPECT_TRUE(r) << r.error().message;
  EXPECT_TRUE(cached("good"));
  release.open();
  for (auto& answer : stuck) ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  // Still eight after the answers are in: no stalled request was sent a second time.
  EXPECT_EQ(arrived, 8);
}

// All of the service's audio comes from one host: the clip the user pressed Play on
// starts at once beside the downloads stalled there, and a cancelled fetch answers at
// once and leaves its place free.
TEST_F(AudioCacheTest, PlayIsNotHeldByStalledDownloadsOfItsHostAndAFetchCanBeCancelled) {
  open_user("u1");
  std::atomic<int> arrived{0};
  Loopback<> host;
  // The pool needs threads for the stalled requests and one more for /clip. With too few, the clip
  // would be held by the server and the test would blame the client. httplib takes ownership of
  // the pool.
  host.server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  host.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    gate_ok.wait(30s);
    res.set_content("late", "audio/mpeg");
  });
  host.server.Get("/clip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1024, 'c'), "audio/mpeg");
  });
  host.start();
  std::vector<std::future<CommandResult<void>>> stuck;
  // Takes up as many connections as the client's constant allows one host, so the clip is asked
  // for when that number is already in use.
  for (std::size_t i = 0; i < http::kConnectionsPerHost; ++i) {
    auto answer = std::make_shared<std::promise<CommandResult<void>>>();
    stuck.push_back(answer->get_future());
    audio_cache_fetch(offline, state, *global, "s" + std::to_string(i), host.url("/silent"), settings,
                      [answer](CommandResult<void> r) { answer->set_value(r); });
  }
  ASSERT_TRUE(eventually([&] { return arrived == static_cast<int>(http::kConnectionsPerHost); }));
  auto play = std::async(std::launch::async, [&] { return fetch("clip", host.url("/clip")); });
  ASSERT_EQ(play.wait_for(4s), std::future_status::ready) << "well within the idle bound of the stalled ones";
  auto played = play.get();
  EXPECT_TRUE(played) << played.error().message;
  EXPECT_TRUE(cached("clip"));

  ASSERT_TRUE(audio_cache_cancel(offline, state, "s0"));
  ASSERT_EQ(stuck[0].wait_for(4s), std::future_status::ready);
  auto cancelled = stuck[0].get();
  ASSERT_FALSE(cancelled);
  // The code tells a cancel from a timeout, which would answer download_failed.
  EXPECT_EQ(cancelled.error().code, "audio_cache.cancelled");
  EXPECT_EQ(cancelled.error().message, "已取消");
  // Polled, since the answer may arrive a moment before the state forgets the fetch.
  EXPECT_TRUE(eventually([&] { return !state.running("u1", "s0"); }));
  EXPECT_FALSE(leftovers());
  EXPECT_TRUE(audio_cache_cancel(offline, state, "not-running")) << "nothing to cancel is no error";
  gate_ok.open();
  // Starts at 1 because get() has already used up the first future. The rest are waited for so
  // that their callbacks finish before the host goes away.
  for (std::size_t i = 1; i < stuck.size(); ++i) ASSERT_EQ(stuck[i].wait_for(20s), std::future_status::ready);
}

TEST_F(AudioCacheTest, LimitsBelowTheMinimumAreRefusedAndClearEmptiesTheCache) {
  // One byte under the minimum is the largest value that must be refused, and the setting must
  // then still be absent.
  auto small = audio_cache_set_limit(offline, *global, kMinAudioCacheLimit - 1);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().code, "audio_cache.limit_too_small");
  EXPECT_EQ(small.error().message, "缓存上限不能小于 64MB");
  EXPECT_EQ(*global->get_setting_text(kAudioCacheLimitKey), std::nullopt);

  auto nobody = audio_cache_set_limit(offline, *global, kMinAudioCacheLimit);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().code, "offline.no_user");
  EXPECT_EQ(limit_of(*global), kMinAudioCacheLimit);  // stored all the same

  // Valid JSON of the wrong type: a string where a number belongs is read as the default, not
  // reported as an error.
  ASSERT_TRUE(global->set_setting_text(kAudioCacheLimitKey, "\"lots\""));
  EXPECT_EQ(limit_of(*global), kDefaultAudioCacheLimit);

  open_user("u1");
  auto status = audio_cache_status(offline, *global);
  ASSERT_TRUE(status);
  // The unreadable setting is still in place, so the limit shown is the default: 2147483648 bytes,
  // or 2 * 1024^3.
  EXPECT_EQ(status->to_json().dump(), R"({"totalBytes":0,"limitBytes":2147483648})");
  // Both files fit, 20 bytes under a limit of 100, so it is the clear and not an eviction that
  // removes them.
  ASSERT_TRUE(download("a", "/bytes/10", 100));
  ASSERT_TRUE(download("b", "/bytes/10", 100));
  ASSERT_TRUE(audio_cache_clear(offline));
  EXPECT_FALSE(cached("a") || cached("b"));
  EXPECT_EQ(*user_store()->audio_cache_total(), 0u);
}

}  // namespace
}  // namespace ostrel::transfer
