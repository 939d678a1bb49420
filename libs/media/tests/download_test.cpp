/*
 * Runs ffmpeg_install from request to installed file against a local HTTP server and a temporary
 * tools directory. The first part of a URL's path names the way the server answers, and request()
 * writes a manifest with two such mirrors, so a test picks its scenario by naming two modes.
 * Server handlers count requests in hits and the install reports progress into events, both under
 * one mutex. Tests read events only after the install has returned.
 */
#include "fixture.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/sha256.hpp"
#include "ostrel/media/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::Gate;
using ostrel::testing::Loopback;
using testing::TempDir;

constexpr const char* kFile = "ffmpeg-linux-x86_64.xz";

// The published download: a small program compressed as one xz stream by the test.
struct Build {
  std::string program;
  std::string xz;
};

Build make_build(const TempDir& t, const std::string& body) {
  auto path = t.path / "build" / "ffmpeg";
  testing::write_stub(path, body);
  Build b{*fs::read_file(path), ""};
  // -k keeps the program beside its archive. -f is needed because a test that makes a second build
  // writes to the same path, where the first archive already lies.
  ostrel::testing::run_tool("xz", {"-k", "-f", path.string()});
  b.xz = *fs::read_file(path.string() + ".xz");
  return b;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the server starts, since the handlers read the build without a lock.
    good = make_build(t, testing::fake_ffmpeg_body("9.0.2"));
    // The first group is the mode and the second the file name, which serve ignores.
    srv.server.Get(R"(/(\w+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    srv.start();
  }
  // Releases a handler still waiting in serve, which could otherwise hold on for up to 60 s.
  void TearDown() override { gate.open(); }

  void serve(const httplib::Request& req, httplib::Response& res) {
    std::string mode = req.matches[1];
    {
      // The lock ends before the answer is made, so a slow body does not block hits_of or the
      // event callback.
      std::lock_guard lock(mutex);
      ++hits[mode];
    }
    const std::string& body = mode == "broken" ? broken.xz : good.xz;
    if (mode == "good" || mode == "broken") {
      res.set_content(body, "application/x-xz");
    } else if (mode == "chunked") {
      // Sent without a total length, in pieces of at most 100 bytes, so the client has to take the
      // total from the manifest.
      res.set_chunked_content_provider("application/x-xz", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= good.xz.size()) {
          sink.done();
          return true;
        }
        return sink.write(good.xz.data() + offset, std::min<size_t>(100, good.xz.size() - offset));
      });
    } else if (mode == "corrupt") {
      std::string bad = good.xz;
      // Changes one byte in the middle and keeps the length, so the damage shows only when the
      // data is unpacked.
      bad[bad.size() / 2] ^= 0x55;
      res.set_content(bad, "application/x-xz");
    } else if (mode == "stall" || mode == "drip") {
      bool stall = mode == "stall";
      res.set_content_provider(good.xz.size(), "application/x-xz",
                               [this, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Both modes send 64 bytes at once. After that, "stall" sends
                                 // nothing more and breaks off when its wait ends, while "drip"
                                 // sends one byte every 50 ms, which leaves time to act during a
                                 // download. An opened gate ends either of them.
                                 if (offset > 0 && (stall ? gate.wait(60s) : gate.wait(50ms))) return false;
                                 if (stall && offset > 0) return false;
                                 return sink.write(good.xz.data() + offset, offset == 0 ? 64 : 1);
                               });
    } else {
      res.status = 404;
      res.set_content("no such file", "text/plain");
    }
  }

  InstallRequest request(const std::string& first, const std::string& second, const std::string& entry_tweak = "") {
    // The digest and binary_size describe the unpacked program; download_size is that of the xz
    // stream.
    std::string digest = sha256::hex(sha256::of(good.program));
    std::string entry = R"({"platform":"linux-x86_64","version":"9.0.2","license":"LGPL","file":")" +
                        std::string(kFile) + R"(","binary_sha256":")" + digest + R"(","binary_size":)" +
                        std::to_string(good.program.size()) + R"(,"download_size":)" + std::to_string(good.xz.size()) +
                        R"(,"source":{"url":"u","sha256":"s","archive":"tar_xz","binary_path":"ffmpeg"})" +
                        entry_tweak + "}";
    // {file} stays in the text here and is filled in by Manifest::urls.
    auto manifest = Manifest::parse(R"({"release":"r","downloads":[")" + srv.url("/" + first + "/{file}") + R"(",")" +
                                    srv.url("/" + second + "/{file}") + R"("],"ffmpeg":[)" + entry + "]}");
    EXPECT_TRUE(manifest) << manifest.error().message;
    InstallRequest r;
    r.tools_dir = tools;
    r.manifest = *manifest;
    r.user_agent = "Ostrel-Client/test";
    r.emit = [this](const std::string& name, const json::Value& payload) {
      EXPECT_EQ(name, "media://progress");
      std::lock_guard lock(mutex);
      events.push_back(payload);
      // Runs with the mutex held, so a hook must not call hits_of or lock the mutex itself: it
      // would wait for its own thread.
      if (on_event) on_event();
    };
    // The short idle limit lets the stalled mirror fail after about a second.
    r.download = {.connect_timeout = 5s, .idle_timeout = 1s};
    // No search path and no fixed paths, so an ffmpeg installed on the test machine cannot be
    // taken for the result.
    r.system = {std::nullopt, {}};
    return r;
  }

  int hits_of(const std::string& mode) {
    std::lock_guard lock(mutex);
    return hits[mode];
  }

  void expect_nothing_installed() {
    EXPECT_FALSE(stdfs::exists(managed_binary(tools, "9.0.2")));
    // The directory for work in progress must be gone too, not just the final binary.
    EXPECT_FALSE(stdfs::exists(tools / "ffmpeg" / ".tmp-9.0.2"));
  }

  TempDir t;
  stdfs::path tools = t.path / "tools";
  Build good;
  Build broken;
  Gate gate;
  Loopback<> srv;
  MediaState state;
  std::mutex mutex;
  std::map<std::string, int> hits;
  std::vector<json::Value> events;
  std::function<void()> on_event;
};

TEST_F(DownloadTest, GoodDownloadInstallsRunsAndIsReusedAfterwards) {
  auto req = request("good", "missing");
  auto location = ffmpeg_install(state, req);
  ASSERT_TRUE(location) << location.error().message;
  auto managed = managed_binary(tools, "9.0.2");
  EXPECT_EQ(*location, (Location{managed, FfmpegSource::Managed, "9.0.2"}));
  EXPECT_EQ(*fs::read_file(managed), good.program);
  struct stat st {};
  ASSERT_EQ(::stat(managed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The origin file beside the binary records the URL that delivered it, here the first mirror.
  EXPECT_EQ(*fs::read_file(managed.parent_path() / "origin"), req.manifest.urls(req.manifest.ffmpeg[0])[0]);
  EXPECT_EQ(managed_origin(tools, "9.0.2"), req.manifest.urls(req.manifest.ffmpeg[0])[0]);
  EXPECT_FALSE(stdfs::exists(tools / "ffmpeg" / ".tmp-9.0.2"));
  EXPECT_FALSE(state.installing());
  // Stops the test before the index size() - 2 below could wrap around.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().dump(), R"({"taskId":"ffmpeg-install","phase":"download","ratio":0.0})");
  EXPECT_EQ(events[events.size() - 2].dump(), R"({"taskId":"ffmpeg-install","phase":"download","ratio":1.0})");
  EXPECT_EQ(events.back().dump(), R"({"taskId":"ffmpeg-install","phase":"verify","ratio":null})");

  events.clear();
  auto again = ffmpeg_install(state, req);
  ASSERT_TRUE(again);
  // Still 1 after two installs: the second found the managed copy, sent no request and reported no
  // progress.
  EXPECT_EQ(hits_of("good"), 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(DownloadTest, FailedAttemptsLeaveNothingInstalled) {
  broken = make_build(t, "exit 1");
  const std::size_t size = good.program.size();
  struct Case {
    std::string first, second;
    std::function<void(Entry&)> tweak;
    std::string code, message;
  };
  // A digest of 64 times 'f' is well formed, so the entry stays installable and fails only when
  // compared. The sizes miss by one on each side, so neither a longer nor a shorter program may
  // pass. Where the first mirror is missing, the message expected is that of the second.
  for (const auto& c : std::vector<Case>{
           {"good", "good", [](Entry& e) { e.binary_sha256 = std::string(64, 'f'); }, "media.checksum_mismatch",
            "校验失败:下载文件的 SHA256 与清单不一致"},
           {"good", "good", [&](Entry& e) { e.binary_size = size - 1; }, "media.checksum_mismatch", ""},
           {"good", "good", [&](Entry& e) { e.binary_size = size + 1; }, "media.checksum_mismatch", ""},
           {"missing", "missing", nullptr, "media.download", "下载失败:服务器返回 404 Not Found"},
           {"missing", "corrupt", nullptr, "media.download", "下载失败:xz: compressed data is corrupt"},
           {"missing", "stall", nullptr, "media.download", "下载失败:Timeout was reached"},
           {"broken", "broken",
            [&](Entry& e) {
              // Describes the broken program correctly, so that it passes the checks of size and
              // digest and fails only when it is run.
              e.binary_sha256 = sha256::hex(sha256::of(broken.program));
              e.binary_size = broken.program.size();
            },
            "media.install", "安装失败:下载的 ffmpeg 无法运行"},
       }) {
    auto req = request(c.first, c.second);
    // The cases with nullptr leave the entry as request() made it; calling an empty std::function
    // would throw.
    if (c.tweak) c.tweak(req.manifest.ffmpeg[0]);
    auto r = ffmpeg_install(state, req);
    ASSERT_FALSE(r) << c.first << "/" << c.second;
    EXPECT_EQ(r.error().code, c.code) << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    expect_nothing_installed();
  }
}

// The shipped manifest has no digests: offering the install would only ever end in a
// checksum error that blames the download.
TEST_F(DownloadTest, EntryWithoutDigestOrSizeIsRefusedBeforeAnyRequest) {
  auto req = request("good", "good");
  // Either change alone makes Entry::installable false.
  req.manifest.ffmpeg[0].binary_sha256 = "";
  req.manifest.ffmpeg[0].binary_size = 0;
  auto r = ffmpeg_install(state, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "media.unsupported_platform");
  EXPECT_EQ(r.error().message, "当前平台没有可下载的 ffmpeg 构建:linux-x86_64");
  EXPECT_EQ(hits_of("good"), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(state.installing());
  expect_nothing_installed();

  // A copy installed by a build that had the digests is still answered.
  auto managed = testing::fake_ffmpeg(managed_binary(tools, "9.0.2"), "9.0.2");
  // The entry is still not installable, so success can only come from the copy found on disk.
  auto reused = ffmpeg_install(state, req);
  ASSERT_TRUE(reused) << reused.error().message;
  EXPECT_EQ(reused->path, managed);
  EXPECT_EQ(hits_of("good"), 0);
}

TEST_F(DownloadTest, MissingFirstMirrorFallsThroughToTheSecond) {
  auto req = request("missing", "chunked");
  auto& digest = req.manifest.ffmpeg[0].binary_sha256;
  // Digests in capitals must match as well. The unsigned char parameter keeps toupper within the
  // range it is defined for.
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
  req.manifest.ffmpeg[0].download_size = good.xz.size() * 2;  // the total when no length is sent
  auto location = ffmpeg_install(state, req);
  ASSERT_TRUE(location) << location.error().message;
  EXPECT_EQ(hits_of("missing"), 1);
  EXPECT_EQ(managed_origin(tools, "9.0.2"), req.manifest.urls(req.manifest.ffmpeg[0])[1]);
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["phase"], "download_mirror");
  // The whole body arrives, but the total was given as twice its size, so the last download event
  // stands at one half.
  EXPECT_FLOAT_EQ(events[events.size() - 2]["ratio"].get<float>(), 0.5f);
}

TEST_F(DownloadTest, CancelDuringDownloadStopsWithoutTryingTheNextMirror) {
  auto req = request("drip", "good");
  // Cancels at the first progress event, while the slow mirror still has most of its body to send.
  on_event = [this] { ffmpeg_cancel(state); };
  auto r = ffmpeg_install(state, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "media.cancelled");
  EXPECT_EQ(r.error().message, "已取消");
  EXPECT_EQ(hits_of("good"), 0);
  expect_nothing_installed();

  // The hook must go first, or it would cancel this install too. Its success shows that the cancel
  // flag from the last one does not linger.
  on_event = nullptr;
  auto fresh = ffmpeg_install(state, request("good", "good"));
  EXPECT_TRUE(fresh) << fresh.error().message;
}

TEST_F(DownloadTest, SecondInstallWhileOneRunsIsRefused) {
  auto req = request("drip", "drip");
  std::promise<void> first_event;
  std::once_flag once;
  // Events keep coming, and setting the promise a second time would throw, hence call_once.
  on_event = [&] { std::call_once(once, [&] { first_event.set_value(); }); };
  std::thread running([&] {
    auto r = ffmpeg_install(state, req);
    EXPECT_EQ(r.error().code, "media.cancelled");
  });
  // From here on the first install is surely under way, so the second call cannot get in before
  // it.
  first_event.get_future().wait();
  EXPECT_TRUE(state.installing());
  auto busy = ffmpeg_install(state, req);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "media.install_busy");
  EXPECT_EQ(busy.error().message, "已有安装任务在进行");
  ffmpeg_cancel(state);
  // The thread uses req, once and the promise by reference, so it has to end before they go out of
  // scope.
  running.join();
  EXPECT_FALSE(state.installing());
  expect_nothing_installed();
}

}  // namespace
}  // namespace ostrel::media
